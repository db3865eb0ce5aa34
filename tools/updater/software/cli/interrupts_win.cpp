#include "cli/interrupts.h"

#include <atomic>
#include <windows.h>

namespace Cli {

namespace {

std::atomic_bool seen{false};
HANDLE arrived = nullptr;

// Runs on a thread that Windows starts for each console event.
BOOL WINAPI on_console_event(DWORD event) {
    seen = true;
    SetEvent(arrived);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // Closing the console, logging off or shutting down: Windows ends the process once this
    // returns, so it never does; the program goes on until it ends or Windows' time runs out.
    // The tool has a console of its own, so a write in progress finishes either way.
    Sleep(INFINITE);
    return TRUE;
}

} // namespace

void block_interrupts() {
    arrived = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupted() {
    return seen;
}

void forget_interrupts() {
    ResetEvent(arrived);
    seen = false;
}

bool sleep_unless_interrupted(int ms) {
    if (!seen)
        WaitForSingleObject(arrived, static_cast<DWORD>(ms));
    return seen;
}

} // namespace Cli
