/*
 * Hands the arguments to cli_main and returns its status unchanged.
 */
#include "cli/cli_main.h"

int main(int argc, char** argv) {
    return Cli::cli_main(argc, argv);
}
