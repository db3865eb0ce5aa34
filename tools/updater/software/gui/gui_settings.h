#pragma once

#include "gui/circle_data.h"
#include "gui/label_data.h"

#include <QDebug>
#include <QString>

#include <vector>

namespace Settings {

// The parsed settings file: the rings and the labels, both in file order.
class GUI {
public:
    GUI() = default;
    explicit GUI(QString const& settings_text);

    // First label with exactly this id, or null (with a warning).
    LabelData const* label(QString const& id) const;
    // Text of that label with its placeholders unfilled; empty when there is none.
    QString text(QString const& id) const;

    operator QString() const;

    bool valid = false;
    std::vector<CircleData> circles;
    std::vector<LabelData> labels;
};

QDebug operator<<(QDebug dbg, GUI const& gui);

} // namespace Settings
