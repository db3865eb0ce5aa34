// The commands run in this process against a stand-in for the tool that interrupts this
// process from inside a listing or a read, or that outlives the write's limit.
#include "cli/commands.h"
#include "cli/interrupts.h"
#include "support/log_capture.h"
#include "support/tool_double.h"
#include "support/unit_records.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

using DFU::CmdID;

namespace {

const QByteArray twel = QByteArray::fromHex("24ffffff");

} // namespace

class TestCliCommands : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init() { Cli::forget_interrupts(); }

    void ends_at_once_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<CmdID>("hangs");
        QTest::addColumn<bool>("interrupts"); // the hanging call sends SIGINT to this process
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("calls");

        const QStringList read = {"list", "upload_OTP", "upload_FW_info"};
        QTest::newRow("Ctrl+C in the listing")
            << "list" << CmdID::list << true << 10 << QStringList{"list"};
        QTest::newRow("Ctrl+C in the OTP read")
            << "upgrade" << CmdID::upload_OTP << true << 10 << read.mid(0, 2);
        QTest::newRow("Ctrl+C in the information-block read")
            << "verify" << CmdID::upload_FW_info << true << 10 << read;
        // The write is ended only by its limit; the unit is read again for the record.
        QTest::newRow("write past its limit") << "upgrade" << CmdID::download_FW << false << 8
                                              << read + read + QStringList{"download_FW"} + read;
    }

    void ends_at_once() {
        QFETCH(QString, command);
        QFETCH(CmdID, hangs);
        QFETCH(bool, interrupts);
        QFETCH(int, status);
        QFETCH(QStringList, calls);
        ToolDouble tool;
        tool.set_listing_lines(unit_records::listing_lines("0A01", 5, "1-1"));
        tool.set_otp(unit_records::otp_area(twel));
        tool.set_flash(unit_records::flash(twel, "1.0.0"));
        tool.runs_first(hangs, interrupts ? "kill -INT $PPID; exec sleep 30\n" : "exec sleep 30\n");
        const QByteArray image_bytes = unit_records::flash(twel, "2.0.0");
        const QString image = dir.filePath("image.bin");
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image_bytes) == image_bytes.size());
        file.close();

        LogCapture log;
        Cli::Output out(true);
        Cli::Options options;
        options.yes = true;
        options.download_limit_ms = 300;
        const Device::FW_Info desired = Device::make_FW_Info(image_bytes);
        QVERIFY(desired.valid);
        int got = -1;
        if (command == "list")
            got = Cli::list_command(out, desired);
        else if (command == "verify")
            got = Cli::verify_command(out, options, desired, image);
        else
            got = Cli::upgrade_command(out, options, desired, image);

        QCOMPARE(got, status);
        QCOMPARE(tool.commands(), calls);
        const bool stopped = !log.starting_with({"Ending"}).filter("on a stop request").isEmpty();
        QCOMPARE(stopped, interrupts);
    }
};

int main(int argc, char** argv) {
    // Before any thread exists, as the program does, so that no thread takes the signal.
    Cli::block_interrupts();
    QCoreApplication app(argc, argv);
    TestCliCommands test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_cli_commands.moc"
