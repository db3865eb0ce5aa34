#pragma once

class QCoreApplication;

// Reads the command line once, before anything else of start-up exists.
void parse_arguments(QCoreApplication* app);
