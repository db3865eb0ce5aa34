#include "cli/terminal_input.h"

#include "cli/interrupts.h"

#include <memory>
#include <thread>
#include <windows.h>

namespace Cli {

namespace {

struct PendingLine {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    QByteArray line;
    ~PendingLine() { CloseHandle(done); }
};

} // namespace

bool input_is_terminal() {
    // _isatty() is also true for NUL; only a console has a console mode.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode);
}

std::optional<QByteArray> read_terminal_line() {
    // The console hands out a line only once Enter is pressed, so it is read on a thread of
    // its own while this one watches for an interrupt; an abandoned read ends with the process.
    const auto pending = std::make_shared<PendingLine>();
    std::thread([pending] {
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        char c = 0;
        DWORD got = 0;
        while (ReadFile(input, &c, 1, &got, nullptr) && got == 1 && c != '\n')
            pending->line += c;
        SetEvent(pending->done);
    }).detach();
    for (;;) {
        if (interrupted())
            return std::nullopt;
        if (WaitForSingleObject(pending->done, 200) == WAIT_OBJECT_0)
            return interrupted() ? std::nullopt : std::optional<QByteArray>(pending->line);
    }
}

} // namespace Cli
