#pragma once

namespace Cli {

// The whole command-line program: options, start-up, one command, exit status.
int cli_main(int argc, char** argv);

} // namespace Cli
