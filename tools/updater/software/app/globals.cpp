/*
 * Defines the shared objects, pointers empty; at exit, whatever remains is destroyed in reverse
 * order, outcome_model before sm_B and sm_A.
 */
#include "app/globals.h"

#include "control/outcome_model.h"
#include "control/sm_a.h"
#include "control/sm_b.h"
#include "gui/main_window.h"
#include "log/log_window.h"

QPointer<LogWindow> logWindow;
QPointer<MainWindow> mainWindow;
std::unique_ptr<SM_A> sm_A;
std::unique_ptr<SM_B> sm_B;
std::unique_ptr<Control::OutcomeModel> outcome_model;
Settings::Settings settings;
bool use_log_window = false;
