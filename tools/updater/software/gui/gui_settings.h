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
    explicit GUI(const QString& settings_text);

    // First label with exactly this id, or null (with a warning).
    const LabelData* label(const QString& id) const;
    // Text of that label with its placeholders unfilled; empty when there is none.
    QString text(const QString& id) const;

    operator QString() const;

    bool valid = false;
    std::vector<CircleData> circles;
    std::vector<LabelData> labels;
};

QDebug operator<<(QDebug dbg, GUI const& gui);

} // namespace Settings
