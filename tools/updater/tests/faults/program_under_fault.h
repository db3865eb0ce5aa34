#pragma once

#include <QByteArray>

// Runs the program's start-up and event loop with the named fault in its tool or its work
// directory, checks how it copes, then makes the finish request (or closes the window when
// FAULTS_FINISH is "close"). Returns the program's own exit code, or 1 when a check failed;
// 2 for an unknown fault.
int run_program_under_fault(const QByteArray& fault);
