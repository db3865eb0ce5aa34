#pragma once

#include "dfu/command.h"
#include "support/fake_tool.h"

#include <QFile>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/types.h>

// Wraps commands of the table so that the test can end one run by SIGKILL from outside:
// an armed run records its process id and waits to be killed; other runs go on to the
// program that the command named before. The command table is put back when it goes.
class KillableRuns {
public:
    // Done before any worker thread reads the table.
    void wrap(DFU::CmdID id, const QString& name) {
        DFU::Command& command = DFU::commands[id];
        const QString script = dir.filePath(name);
        const QByteArray armed = sh_quoted(dir.filePath("armed_" + name));
        if (!write_fake_tool(script,
                             "d=" + sh_quoted(dir.path()) + "\n" + "if mv " + armed +
                                 " \"$d/fired\" 2>/dev/null; then\n"
                                 "    echo $$ > \"$d/pid.new\" && mv \"$d/pid.new\" \"$d/pid\"\n"
                                 "    exec sleep 600\n"
                                 "fi\n"
                                 "exec " +
                                 sh_quoted(command.program) + " \"$@\"\n")) {
            qFatal("cannot write %s", qPrintable(script));
        }
        command.program = script;
    }

    QString program(const QString& name) const { return dir.filePath(name); }

    // The next run of the named command waits to be killed.
    void arm(const QString& name) {
        QFile file(dir.filePath("armed_" + name));
        file.open(QIODevice::WriteOnly);
    }
    bool run_is_waiting() const { return QFile::exists(dir.filePath("pid")); }

    // Kills the waiting run, if there is one.
    bool kill_waiting_run() {
        QFile file(dir.filePath("pid"));
        if (!file.open(QIODevice::ReadOnly)) {
            return false;
        }
        const pid_t pid = file.readAll().trimmed().toInt();
        file.close();
        file.remove();
        return pid > 0 && ::kill(pid, SIGKILL) == 0;
    }

private:
    QTemporaryDir dir;
    CommandTableGuard table;
};
