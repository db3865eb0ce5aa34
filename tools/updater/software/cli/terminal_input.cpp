/*
 * Reads a line byte by byte, waking at least every 200 ms to look for an interrupt.
 */
#include "cli/terminal_input.h"

#include "cli/interrupts.h"

#include <poll.h>
#include <unistd.h>

namespace Cli {

bool input_is_terminal() {
    return ::isatty(STDIN_FILENO);
}

std::optional<QByteArray> read_terminal_line() {
    QByteArray line;
    for (;;) {
        if (interrupted())
            return std::nullopt;
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (::poll(&fd, 1, 200) <= 0)
            continue;
        char c = 0;
        // End of input or a read error also ends the line, returning what has arrived so far.
        if (::read(STDIN_FILENO, &c, 1) != 1 || c == '\n')
            return line;
        line += c;
    }
}

} // namespace Cli
