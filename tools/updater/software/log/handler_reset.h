#pragma once

class QThread;

// Keeps the installed message handler until the worker thread has ended, so that the worker's
// last messages still reach the log window; then restores Qt's default output and writes
// "Msg-handler reset". A worker that is not running means now.
void reset_message_handler_after(QThread* worker);
