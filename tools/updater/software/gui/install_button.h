#pragma once

#include <QPushButton>

// The button that starts the upgrade; caption and geometry come from the window factory.
class InstallButton : public QPushButton {
    Q_OBJECT
public:
    explicit InstallButton(QWidget* parent = nullptr);
};
