// The commands run in this process against a stand-in for the tool that interrupts this
// process from inside a listing or a read, or that outlives the write's limit.
#include "cli/commands.h"
#include "cli/interrupts.h"
#include "support/fake_dfu_util.h"
#include "support/log_capture.h"
#include "support/unit_records.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

using Call = FakeDfuUtil::Call;

namespace {

const QByteArray twel = QByteArray::fromHex("24ffffff");

QByteArray listing_of_one_unit() {
    return unit_records::listing_lines("0A01", 5, "1-1").join('\n').toUtf8() + '\n';
}

} // namespace

Q_DECLARE_METATYPE(Call)

class TestCliCommands : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init() { Cli::forget_interrupts(); }

    void ends_at_once_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<Call>("hangs");
        QTest::addColumn<bool>("interrupts"); // the hanging call sends SIGINT to this process
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("calls");

        QTest::newRow("Ctrl+C in the listing")
            << "list" << Call::list << true << 10 << QStringList{"list"};
        QTest::newRow("Ctrl+C in the OTP read")
            << "upgrade" << Call::otp << true << 10 << QStringList{"list", "otp"};
        QTest::newRow("Ctrl+C in the information-block read")
            << "verify" << Call::fw_info << true << 10 << QStringList{"list", "otp", "fw_info"};
        // The write is ended only by its limit; the unit is read again for the record.
        QTest::newRow("write past its limit")
            << "upgrade" << Call::download << false << 8
            << QStringList{"list",    "otp",      "fw_info", "list", "otp",
                           "fw_info", "download", "list",    "otp",  "fw_info"};
    }

    void ends_at_once() {
        QFETCH(QString, command);
        QFETCH(Call, hangs);
        QFETCH(bool, interrupts);
        QFETCH(int, status);
        QFETCH(QStringList, calls);
        FakeDfuUtil tool;
        QVERIFY(tool.isValid());
        tool.prints(Call::list, listing_of_one_unit());
        tool.writes(Call::otp, unit_records::otp_area(twel));
        tool.writes(Call::fw_info, unit_records::flash(twel, "1.0.0"));
        tool.runs(hangs, interrupts ? "kill -INT $PPID; exec sleep 30\n" : "exec sleep 30\n");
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
        QCOMPARE(tool.kinds(), calls);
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
