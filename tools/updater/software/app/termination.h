#pragma once

class QCoreApplication;

// Ends the event loop on SIGTERM, SIGINT and SIGHUP, after a running write, so the orderly
// shutdown runs and the work directory is removed; the exit status is 128 + signal. A signal
// that comes during start-up takes effect once the event loop runs.
void install_termination_handlers(QCoreApplication* app);
