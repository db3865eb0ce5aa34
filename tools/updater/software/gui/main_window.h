/*
 * Declares the window that holds the status label, the install button and the progress bar,
 * together with a download mode that has slots to switch it and a signal for its changes. The
 * members are public, so free functions such as add_labels() can reach them.
 */
#pragma once

#include "gui/install_button.h"
#include "gui/progress_bar.h"
#include "gui/window_layout.h"

#include <QLabel>
#include <QMainWindow>

class QKeyEvent;

namespace Settings {
struct Settings;
}

// Fixed-size window: a background picture with absolutely placed labels.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(const Settings::Settings* settings, QWidget* parent = nullptr);
    ~MainWindow() override;

    void setupGeometry();

    const Settings::Settings* settings;
    // Unlike the widget pointers below it has no default, so the constructor must set it before
    // anything reads it.
    QWidget* central;
    QLabel* statusLabel = nullptr;
    bool downloadMode = false;
    // At 2.0 the layout width of 665 becomes 1330.
    double scale = 1.0;
    InstallButton* installButton = nullptr;
    ProgressBar* progressBar = nullptr;

signals:
    void finished();
    void downloadModeChanged();

public slots:
    void enableDownload();
    void disableDownload();
    void toggleDownload();
    void updateDownloadMode();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Ends the program when the settings have no "status_noDev" text.
MainWindow* MainWindow_factory(const Settings::Settings* settings, QWidget* parent, bool simulator);
void add_labels(const Settings::Settings* settings, MainWindow* window, bool simulator);
