#pragma once

class QCoreApplication;

// Reads the command line once, before anything else of start-up exists.
void parse_arguments(QCoreApplication* app);

// Answers --help and --version, which need no display, and ends the program; returns at once
// for any other command line. Called before the application object exists.
void answer_help_or_version(int argc, char** argv);
