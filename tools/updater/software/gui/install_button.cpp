/*
 * Sets up a raised, enabled button with a minimum height and logs its clicks as they happen.
 */
#include "gui/install_button.h"

#include "gui/window_layout.h"

#include <QDebug>

InstallButton::InstallButton(QWidget* parent) : QPushButton(parent) {
    setFlat(false);
    setEnabled(true);
    setMinimumHeight(MainWindowLayout::button_min_height);
    setObjectName("GUI_8");
    connect(
        this, &QPushButton::clicked, this, [] { qInfo() << "Install clicked"; },
        Qt::DirectConnection);
}
