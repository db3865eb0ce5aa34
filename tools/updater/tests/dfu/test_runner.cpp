#include "dfu/command.h"

#include "support/log_capture.h"
#include "fake_tool.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

using DFU::CmdID;

class TestRunner : public QObject {
    Q_OBJECT

    QTemporaryDir tools;
    QMap<CmdID, DFU::Command> original_table;
    QString original_path;

    QString tool_path() const { return tools.path() + "/dfu-util"; }

    static QString start_line(const QString& program, const QStringList& arguments) {
        return "Start  \"" + program + "\" " + rendered_list(arguments);
    }

private slots:
    void initTestCase() {
        QVERIFY(tools.isValid());
        original_table = DFU::commands;
        original_path = DFU::Command::path;
        QVERIFY(original_path.isEmpty());
    }
    void init() { DFU::Command::path = tools.path(); }
    void cleanup() {
        DFU::commands = original_table;
        DFU::Command::path = original_path;
        QDir dir(tools.path());
        for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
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
        QTest::newRow("upload_FW") << CmdID::upload_FW << "dfu-util(-d,0483,-a,0)";
        QTest::newRow("download_FW")
            << CmdID::download_FW << "dfu-util(-d,0483,-a,0,-s,0x08000000:leave,-D)";
        QTest::newRow("setup_prepared_config") << CmdID::setup_prepared_config << "dfu-util()";
    }
    void command_text() {
        QFETCH(CmdID, id);
        QFETCH(QString, text);
        QCOMPARE(DFU::commands.size(), 7);
        QVERIFY(DFU::commands.contains(id));
        QCOMPARE(QString(DFU::commands[id]), text);
    }

    void extra_arguments_follow_fixed_ones_data() {
        QTest::addColumn<CmdID>("id");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QStringList>("argv");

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
        QTest::newRow("setup_prepared_config")
            << CmdID::setup_prepared_config << QStringList{"it's a name"}
            << QStringList{"it's a name"};
    }
    void extra_arguments_follow_fixed_ones() {
        QFETCH(CmdID, id);
        QFETCH(QStringList, extra);
        QFETCH(QStringList, argv);
        QVERIFY(write_fake_tool(tool_path(), "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"));

        LogCapture capture;
        if (id != CmdID::list) {
            QTest::ignoreMessage(QtInfoMsg, qPrintable(start_line(tool_path(), argv)));
        }
        const DFU::CommandResult result = DFU::run_command(id, extra);

        QCOMPARE(result.status, 0);
        QCOMPARE(result.output, argv.join('\n') + '\n');
        QCOMPARE(capture.lines().size(), id == CmdID::list ? 0 : 1);
    }

    void bare_name_is_found_through_search_path() {
        const QByteArray old_path = qgetenv("PATH");
        QVERIFY(qputenv("PATH", QFile::encodeName(tools.path()) + ":" + old_path));
        DFU::Command::path.clear();
        QVERIFY(write_fake_tool(tool_path(), "printf 'found\\n'\n"));

        QTest::ignoreMessage(QtInfoMsg, qPrintable(start_line("dfu-util", {"-V"})));
        const DFU::CommandResult result = DFU::run_command(CmdID::version, {});
        QVERIFY(qputenv("PATH", old_path));

        QCOMPARE(result.status, 0);
        QCOMPARE(result.output, "found\n");
    }

    void exit_status_data() {
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<int>("status");
        QTest::newRow("success") << QByteArray("exit 0") << 0;
        QTest::newRow("exit code 1") << QByteArray("exit 1") << 1;
        QTest::newRow("exit code 74") << QByteArray("exit 74") << 74;
        QTest::newRow("crash") << QByteArray("kill -SEGV $$") << -1;
    }
    void exit_status() {
        QFETCH(QByteArray, ending);
        QFETCH(int, status);
        QVERIFY(write_fake_tool(tool_path(), "printf 'some output\\n'\n" + ending + "\n"));

        LogCapture capture;
        QTest::ignoreMessage(QtInfoMsg, qPrintable(start_line(tool_path(), {"-V"})));
        if (status != 0) {
            QTest::ignoreMessage(QtInfoMsg, qPrintable(QString("Exit with %1 from \"%2\" "
                                                               "QList(\"-V\") returned: "
                                                               "\"some output\\n\"")
                                                           .arg(status)
                                                           .arg(tool_path())));
        }
        const DFU::CommandResult result = DFU::run_command(CmdID::version, {});

        QCOMPARE(result.status, status);
        QCOMPARE(result.output, "some output\n");
        QCOMPARE(capture.lines().size(), status == 0 ? 1 : 2);
    }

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
            QVERIFY(QFile::setPermissions(tool_path(),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        } else if (kind == "directory") {
            QVERIFY(QDir().mkdir(tool_path()));
        }

        LogCapture capture;
        QTest::ignoreMessage(QtInfoMsg, qPrintable(start_line(tool_path(), {"-V"})));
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

    void slow_tool_is_waited_for() {
        const QString go = tools.path() + "/go";
        QVERIFY(write_fake_tool(tool_path(), "printf 'part one\\n'\n"
                                             "i=0\n"
                                             "while [ ! -e " +
                                                 sh_quoted(go) +
                                                 " ] && [ $i -lt 600 ]; do\n"
                                                 "  sleep 0.05; i=$((i+1))\n"
                                                 "done\n"
                                                 "printf 'part two\\n'\n"));

        LogCapture capture;
        QTest::ignoreMessage(QtInfoMsg, qPrintable(start_line(tool_path(), {"-V"})));
        QTest::ignoreMessage(QtInfoMsg, "waitForFinished(): Process did not finish in time, exit "
                                        "status: QProcess::NormalExit and output: \"part one\\n\"");
        QTest::ignoreMessage(QtInfoMsg, "will wait again, forever");

        DFU::CommandResult result;
        std::unique_ptr<QThread> runner(
            QThread::create([&result] { result = DFU::run_command(CmdID::version, {}, 1000); }));
        runner->start();
        QTRY_VERIFY_WITH_TIMEOUT(capture.texts().contains("will wait again, forever"), 15000);
        QVERIFY(!runner->isFinished());
        QFile marker(go);
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        QVERIFY(runner->wait(QDeadlineTimer(30000)));

        QCOMPARE(result.status, 0);
        QCOMPARE(result.output, "part one\npart two\n");
        QCOMPARE(capture.lines().size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestRunner)
#include "test_runner.moc"
