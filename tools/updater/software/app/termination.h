#pragma once

class QCoreApplication;

// Ends the event loop on SIGTERM, SIGINT and SIGHUP, so the orderly shutdown
// runs and the work directory is removed; the exit status stays 128 + signal.
void install_termination_handlers(QCoreApplication* app);
