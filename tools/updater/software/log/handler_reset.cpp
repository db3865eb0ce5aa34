#include "log/handler_reset.h"

#include <QDebug>
#include <QThread>

#include <memory>
#include <mutex>

void reset_message_handler_after(QThread* worker) {
    // The thread may end between the connection and the check: reset once, whichever comes first.
    auto once = std::make_shared<std::once_flag>();
    auto reset = [once] {
        std::call_once(*once, [] {
            qInstallMessageHandler(nullptr);
            qInfo() << "Msg-handler reset";
        });
    };
    if (worker) {
        // Runs on the ending thread, after its last message.
        QObject::connect(worker, &QThread::finished, worker, reset, Qt::DirectConnection);
    }
    if (!worker || !worker->isRunning())
        reset();
}
