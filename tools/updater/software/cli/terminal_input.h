#pragma once

#include <QByteArray>

#include <optional>

namespace Cli {

// True when standard input is a terminal that a question can be asked on.
bool input_is_terminal();

// One line typed on the terminal, without its line end; nothing once interrupted() is true.
std::optional<QByteArray> read_terminal_line();

} // namespace Cli
