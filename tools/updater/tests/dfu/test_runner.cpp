/*
 * Runs DFU::run_command() against small shell scripts placed under the tool's name in a temporary
 * directory, and checks the arguments, result, log lines and process state. The command table and
 * DFU::Command::path are global, so initTestCase() saves them, init() points the path at the
 * directory, and cleanup() puts both back and empties the directory. A typical test writes its
 * script, starts a LogCapture, announces the expected messages and only then runs the command. The
 * checks on signals and process groups read /proc and so need Linux.
 */
#include "dfu/command.h"

#include "support/fake_tool.h"
#include "support/log_capture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#include <signal.h>
#include <unistd.h>

using DFU::CmdID;

class TestRunner : public QObject {
    Q_OBJECT

    QTemporaryDir tools;
    // Copies of the global table and path as they were before the first test; cleanup() restores
    // from them.
    QMap<CmdID, DFU::Command> original_table;
    QString original_path;

    // The script must have exactly this name inside the work directory, as that is the file
    // run_command() starts.
    QString tool_path() const { return tools.path() + "/dfu-util"; }

    // Builds the exact log text, including the two spaces after Start; a message is matched as a
    // whole, so the spacing counts.
    static QString start_line(const QString& program, const QStringList& arguments) {
        return "Start  \"" + program + "\" " + rendered_list(arguments);
    }

private slots:
    void initTestCase() {
        QVERIFY(tools.isValid());
        original_table = DFU::commands;
        original_path = DFU::Command::path;
        // The program starts out without a work directory, which is the state
        // bare_name_is_not_started() sets up again.
        QVERIFY(original_path.isEmpty());
    }
    void init() { DFU::Command::path = tools.path(); }
    // Called after each row, also after a failed one, so neither a changed path nor a leftover
    // script reaches the next row.
    void cleanup() {
        DFU::commands = original_table;
        DFU::Command::path = original_path;
        QDir dir(tools.path());
        for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            // One row puts a directory where the tool should be, and QDir::remove() deletes files
            // only.
            QVERIFY(QFileInfo(dir.filePath(name)).isDir()
                        ? QDir(dir.filePath(name)).removeRecursively()
                        : dir.remove(name));
        }
    }

    void command_text_data() {
        QTest::addColumn<CmdID>("id");
        QTest::addColumn<QString>("text");
        QTest::newRow("version") << CmdID::version << "dfu-util(-V)";
        QTest::newRow("list") << CmdID::list << "dfu-util(-d,0483,-l)";
        QTest::newRow("upload_OTP")
            << CmdID::upload_OTP << "dfu-util(-d,0483,-a,2,-s,0x1FFF7800:512,-U)";
        QTest::newRow("upload_FW_info")
            << CmdID::upload_FW_info << "dfu-util(-d,0483,-a,0,-s,0x08000000:2048,-U)";
        // This entry holds no address, size or -U: the caller adds them, since the size depends on
        // the firmware.
        QTest::newRow("upload_FW") << CmdID::upload_FW << "dfu-util(-d,0483,-a,0)";
        QTest::newRow("download_FW")
            << CmdID::download_FW << "dfu-util(-d,0483,-a,0,-s,0x08000000:leave,-D)";
        QTest::newRow("setup_prepared_config") << CmdID::setup_prepared_config << "dfu-util()";
    }
    void command_text() {
        QFETCH(CmdID, id);
        QFETCH(QString, text);
        // Together with one row per command, the count makes a newly added command fail here until
        // it gets a row.
        QCOMPARE(DFU::commands.size(), 7);
        // Checked before the lookup below, because operator[] on a QMap would insert an empty
        // entry for a missing key.
        QVERIFY(DFU::commands.contains(id));
        QCOMPARE(QString(DFU::commands[id]), text);
    }

    void extra_arguments_follow_fixed_ones_data() {
        QTest::addColumn<CmdID>("id");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QStringList>("argv");

        // The spaces show that an argument arrives in one piece. The path need not exist, as the
        // script only prints it.
        const QString file = "/no such dir/file name.bin";
        QTest::newRow("version") << CmdID::version << QStringList{} << QStringList{"-V"};
        QTest::newRow("list") << CmdID::list << QStringList{} << QStringList{"-d", "0483", "-l"};
        QTest::newRow("upload_OTP")
            << CmdID::upload_OTP << QStringList{file}
            << QStringList{"-d", "0483", "-a", "2", "-s", "0x1FFF7800:512", "-U", file};
        QTest::newRow("upload_FW_info")
            << CmdID::upload_FW_info << QStringList{file}
            << QStringList{"-d", "0483", "-a", "0", "-s", "0x08000000:2048", "-U", file};
        QTest::newRow("upload_FW")
            << CmdID::upload_FW << QStringList{"-s", "0x08000000:4096", "-U", file}
            << QStringList{"-d", "0483", "-a", "0", "-s", "0x08000000:4096", "-U", file};
        QTest::newRow("download_FW")
            << CmdID::download_FW << QStringList{file}
            << QStringList{"-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D", file};
        // With no fixed arguments the extra one stands alone, and its apostrophe must arrive as it
        // is, without being read as a shell quote.
        QTest::newRow("setup_prepared_config")
            << CmdID::setup_prepared_config << QStringList{"it's a name"}
            << QStringList{"it's a name"};
    }
    void extra_arguments_follow_fixed_ones() {
        QFETCH(CmdID, id);
        QFETCH(QStringList, extra);
        QFETCH(QStringList, argv);
        // Prints one argument per line, so the output can be compared with the joined list plus a
        // final line end.
        QVERIFY(write_fake_tool(tool_path(), "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"));

        LogCapture capture;
        // The listing writes no Start line, and announcing one that never comes would fail the
        // test.
        if (id != CmdID::list) {
            QTest::ignoreMessage(QtInfoMsg, qPrintable(start_line(tool_path(), argv)));
        }
        const DFU::CommandResult result = DFU::run_command(id, extra);

        QCOMPARE(result.status, 0);
        QCOMPARE(result.output, argv.join('\n') + '\n');
        QCOMPARE(capture.lines().size(), id == CmdID::list ? 0 : 1);
    }

    // The tool is out of reach of the terminal's Ctrl+C and hang-up (a process group of its
    // own), and a download writes on should the program die (SIGPIPE ignored). It does not
    // inherit interrupts blocked by its caller (the command-line program's), so a stop's
    // terminate ends it.
    void child_is_shielded_data() {
        QTest::addColumn<CmdID>("id");
        QTest::addColumn<bool>("ignores_sigpipe");
        QTest::newRow("list") << CmdID::list << false;
        QTest::newRow("upload_FW") << CmdID::upload_FW << false;
        QTest::newRow("download_FW") << CmdID::download_FW << true;
    }
    void child_is_shielded() {
        QFETCH(CmdID, id);
        QFETCH(bool, ignores_sigpipe);
        // The script prints three lines: its process id and group, the fifth field of stat, then
        // the mask of ignored signals and the mask of blocked ones. The last sed replaces the
        // shell by exec, which keeps the blocked mask, so /proc/self still shows what the tool was
        // started with.
        QVERIFY(write_fake_tool(tool_path(),
                                "read -r _ _ _ _ group _ < /proc/$$/stat\n"
                                "echo \"$$ $group\"\n"
                                "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status\n"
                                "exec sed -n 's/^SigBlk:[[:space:]]*//p' /proc/self/status\n"));
        LogCapture capture;
        // Blocks the three interrupts in this thread to imitate such a caller. The old mask is put
        // back right after the run, before a failing check can leave the function.
        sigset_t interrupts, before;
        sigemptyset(&interrupts);
        sigaddset(&interrupts, SIGINT);
        sigaddset(&interrupts, SIGTERM);
        sigaddset(&interrupts, SIGHUP);
        ::pthread_sigmask(SIG_BLOCK, &interrupts, &before);
        const QStringList lines = DFU::run_command(id, {}).output.split('\n');
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        const QStringList ids = lines.value(0).split(' ');
        QCOMPARE(ids.size(), 2);
        // A process whose group number equals its own id leads that group; the next check makes
        // sure it is not the group of the test.
        QCOMPARE(ids[1], ids[0]);
        QVERIFY(ids[1].toLongLong() != qint64(::getpgrp()));
        bool ok = false;
        const qulonglong ignored = lines.value(1).toULongLong(&ok, 16);
        QVERIFY(ok);
        // Signal n is bit n - 1 of the mask. SIGPIPE is 13 on Linux, so an ignored SIGPIPE shows
        // as bit 12, or 0x1000.
        QCOMPARE((ignored >> (SIGPIPE - 1)) & 1u, ignores_sigpipe ? 1u : 0u);
        // The whole mask must be zero, not just the bits of the three signals blocked above.
        QCOMPARE(lines.value(2).toULongLong(&ok, 16), 0u);
        QVERIFY(ok);
    }

    void bare_name_is_not_started() {
        // Without a work directory a tool found through the search path must never run.
        const QByteArray old_path = qgetenv("PATH");
        // The script's directory goes first in the search path, so a start by bare name would find
        // it.
        QVERIFY(qputenv("PATH", QFile::encodeName(tools.path()) + ":" + old_path));
        DFU::Command::path.clear();
        // The script creates this file as its first act, so its absence later proves that neither
        // run started it.
        const QString ran = tools.path() + "/ran";
        QVERIFY(write_fake_tool(tool_path(), ": > " + sh_quoted(ran) + "\nprintf 'found\\n'\n"));

        LogCapture capture;
        const DFU::CommandResult first = DFU::run_command(CmdID::version, {});
        const DFU::CommandResult second = DFU::run_command(CmdID::list, {});
        // Restored ahead of the checks, since a failing QCOMPARE returns at once and would leave
        // the changed PATH to later tests.
        QVERIFY(qputenv("PATH", old_path));

        for (const DFU::CommandResult& result : {first, second}) {
            QCOMPARE(result.status, -1);
            QCOMPARE(result.output, QString());
        }
        QVERIFY(!QFile::exists(ran));
        // Polled twice a second: the reason is logged once, not on every run.
        QCOMPARE(capture.texts(),
                 QStringList{"Not starting dfu-util: there is no work directory with the tool"});
        // The caller gets the reason in error_output as well, so it need not look in the log.
        QCOMPARE(first.error_output, capture.texts().first());
    }

    void exit_status_data() {
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<int>("status");
        QTest::newRow("success") << QByteArray("exit 0") << 0;
        QTest::newRow("exit code 1") << QByteArray("exit 1") << 1;
        QTest::newRow("exit code 74") << QByteArray("exit 74") << 74;
        // The shell kills itself by a signal and leaves no exit code; such an end is reported as
        // -1.
        QTest::newRow("crash") << QByteArray("kill -SEGV $$") << -1;
    }
    void exit_status() {
        QFETCH(QByteArray, ending);
        QFETCH(int, status);
        QVERIFY(write_fake_tool(tool_path(), "printf 'some output\\n'\n" + ending + "\n"));

        LogCapture capture;
        QTest::ignoreMessage(QtInfoMsg, qPrintable(start_line(tool_path(), {"-V"})));
        // A successful run logs its Start line alone. A failed one adds a second line with the
        // status, the arguments and the quoted output.
        if (status != 0) {
            QTest::ignoreMessage(QtInfoMsg, qPrintable(QString("Exit with %1 from \"%2\" "
                                                               "QList(\"-V\") returned: "
                                                               "\"some output\\n\"")
                                                           .arg(status)
                                                           .arg(tool_path())));
        }
        const DFU::CommandResult result = DFU::run_command(CmdID::version, {});

        QCOMPARE(result.status, status);
        // The output is kept for failing runs too, even when the tool crashes after printing.
        QCOMPARE(result.output, "some output\n");
        QCOMPARE(capture.lines().size(), status == 0 ? 1 : 2);
    }

    // In the first row nothing is created, so the directory is simply empty when the command runs.
    void tool_that_cannot_be_started_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("not executable") << "not executable";
        QTest::newRow("directory") << "directory";
    }
    void tool_that_cannot_be_started() {
        QFETCH(QString, kind);
        if (kind == "not executable") {
            QVERIFY(write_fake_tool(tool_path(), "exit 0\n"));
            // Read and write permission without execute: the file is there but cannot be run.
            QVERIFY(QFile::setPermissions(tool_path(),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        } else if (kind == "directory") {
            QVERIFY(QDir().mkdir(tool_path()));
        }

        LogCapture capture;
        QTest::ignoreMessage(QtInfoMsg, qPrintable(start_line(tool_path(), {"-V"})));
        // The text of the process error differs between the three rows, so it is matched by a
        // pattern that only asks for something non-empty. The path is escaped because it may hold
        // characters with a meaning in patterns.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Exit with -1 from \"" +
                                                           QRegularExpression::escape(tool_path()) +
                                                           "\" QList\\(\"-V\"\\) returned: \"\" "
                                                           "process error: \".+\"$"));
        const DFU::CommandResult result = DFU::run_command(CmdID::version, {});

        QCOMPARE(result.status, -1);
        QCOMPARE(result.output, QString());
        // Neither time-out message: the wait ended because nothing ran.
        QCOMPARE(capture.lines().size(), 2);
    }

    void error_output_is_captured() {
        QVERIFY(write_fake_tool(tool_path(), "printf 'Opening DFU capable USB device...\\n'\n"
                                             "printf 'Cannot open DFU device 0483:df11\\n' >&2\n"
                                             "exit 74\n"));
        // Index 0 collects standard output and index 1 error output. The pieces are appended
        // because one stream may arrive in several chunks.
        QByteArray chunks[2];
        DFU::RunOptions options;
        options.on_output = [&chunks](DFU::Stream stream, const QByteArray& chunk) {
            chunks[stream == DFU::Stream::error ? 1 : 0] += chunk;
        };

        QTest::ignoreMessage(QtInfoMsg, qPrintable(start_line(tool_path(), {"-V"})));
        // Error output appears in the log as a part of its own, behind the standard output.
        QTest::ignoreMessage(QtInfoMsg,
                             qPrintable("Exit with 74 from \"" + tool_path() +
                                        "\" QList(\"-V\") returned: \"Opening DFU capable USB "
                                        "device...\\n\" error output: \"Cannot open DFU device "
                                        "0483:df11\\n\""));
        const DFU::CommandResult result = DFU::run_command(CmdID::version, {}, options);

        QCOMPARE(result.status, 74);
        QCOMPARE(result.output, "Opening DFU capable USB device...\n");
        QCOMPARE(result.error_output, "Cannot open DFU device 0483:df11\n");
        // What the callback received piece by piece must add up to what the result holds at the
        // end.
        QCOMPARE(chunks[0], result.output.toUtf8());
        QCOMPARE(chunks[1], result.error_output.toUtf8());
    }

    void child_is_ended_data() {
        QTest::addColumn<bool>("by_stop");
        QTest::newRow("past its limit") << false;
        QTest::newRow("on a stop request") << true;
    }
    void child_is_ended() {
        QFETCH(bool, by_stop);
        // Written by the script with its process id. It tells the stop callback that the script is
        // ready, and the last check which process to look for.
        const QString pid_file = tools.path() + "/pid";
        // Ignores SIGTERM, so the kill after the grace is needed too.
        QVERIFY(write_fake_tool(tool_path(), "printf 'part one\\n'\n"
                                             "trap '' TERM\n"
                                             "echo $$ > " +
                                                 sh_quoted(pid_file + ".new") + " && mv " +
                                                 sh_quoted(pid_file + ".new") + " " +
                                                 sh_quoted(pid_file) +
                                                 "\n"
                                                 "while :; do sleep 0.05; done\n"));
        DFU::RunOptions options;
        // Ten minutes is far beyond the test's duration, so in the stop row only the request can
        // end the tool; the other row gives it half a second.
        options.limit_ms = by_stop ? 600000 : 500;
        if (by_stop) {
            options.stop = [pid_file] { return QFile::exists(pid_file); };
        }

        LogCapture capture;
        const DFU::CommandResult result = DFU::run_command(CmdID::version, {}, options);

        QCOMPARE(result.status, -1);
        // What was printed before the end must survive the kill.
        QCOMPARE(result.output, "part one\n");
        // The log is compared as a whole and in order. A stop gives three lines, while reaching
        // the limit gives four, as the time-out of the wait is reported before the tool is ended.
        QStringList expected{start_line(tool_path(), {"-V"})};
        if (by_stop) {
            expected << "Ending \"" + tool_path() + "\" on a stop request";
        } else {
            expected << "waitForFinished(): Process did not finish in time, exit status: "
                        "QProcess::NormalExit and output: \"part one\\n\""
                     << "Ending \"" + tool_path() + "\" after its limit of 500 ms";
        }
        expected << "Exit with -1 from \"" + tool_path() +
                        "\" QList(\"-V\") returned: \"part one\\n\"";
        QCOMPARE(capture.texts(), expected);

        QFile file(pid_file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t pid = file.readAll().trimmed().toInt();
        QVERIFY(pid > 0);
        // Signal 0 sends nothing and only asks whether the process exists. A killed child that had
        // not been waited for would still be found, so -1 shows that it was reaped too.
        QCOMPARE(::kill(pid, 0), -1);
    }
};

QTEST_GUILESS_MAIN(TestRunner)
#include "test_runner.moc"
