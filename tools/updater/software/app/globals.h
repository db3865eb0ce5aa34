#pragma once

#include "gui/settings.h"

#include <QPointer>
#include <memory>

class LogWindow;
class MainWindow;
class SM_A;
class SM_B;
namespace Control {
class OutcomeModel;
}

// The program's process-wide objects; start-up fills them in a fixed order.
extern QPointer<LogWindow> logWindow;
extern QPointer<MainWindow> mainWindow;
extern std::unique_ptr<SM_A> sm_A;
extern std::unique_ptr<SM_B> sm_B;
// What the user is told; made with the state machine, fed by it and the worker.
extern std::unique_ptr<Control::OutcomeModel> outcome_model;
extern Settings::Settings settings;
extern bool use_log_window;
