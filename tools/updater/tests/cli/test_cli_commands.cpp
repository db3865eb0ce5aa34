// The commands run in this process against a stand-in for the tool that interrupts this
// process from inside a listing or a read, or that outlives the write's limit.
#include "cli/commands.h"
#include "cli/interrupts.h"
#include "files/unit_lock.h"
#include "support/log_capture.h"
#include "support/stream_capture.h"
#include "support/tool_double.h"
#include "support/unit_records.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

using DFU::CmdID;

namespace {

// The same four bytes go into the unit's OTP area, its flash and the desired image, so the unit
// and the image agree on them and only the versions differ.
const QByteArray twel = QByteArray::fromHex("24ffffff");

// One unit, 0A01, holding 1.0.0; the image, 2.0.0, written to image_path.
Device::FW_Info attach_unit(ToolDouble& tool, const QString& image_path) {
    tool.set_listing_lines(unit_records::listing_lines("0A01", 5, "1-1"));
    tool.set_otp(unit_records::otp_area(twel));
    tool.set_flash(unit_records::flash(twel, "1.0.0"));
    const QByteArray image_bytes = unit_records::flash(twel, "2.0.0");
    QFile file(image_path);
    // A failed or short write gives back an empty result. The callers check its valid flag before
    // they run a command.
    if (!file.open(QIODevice::WriteOnly) || file.write(image_bytes) != image_bytes.size())
        return {};
    // The file is closed as the function returns, so its bytes are written out before a command
    // opens the image.
    return Device::make_FW_Info(image_bytes);
}

// Picks the command by name and returns its exit status. Any name other than "list" and "verify"
// runs the upgrade, so a misspelt row would write to the double.
int run(const QString& command, Cli::Output& out, const Cli::Options& options,
        const Device::FW_Info& desired, const QString& image) {
    if (command == "list")
        return Cli::list_command(out, desired);
    if (command == "verify")
        return Cli::verify_command(out, options, desired, image);
    return Cli::upgrade_command(out, options, desired, image);
}

} // namespace

// The cases share only the folder: each makes its own double and writes image.bin afresh. A case
// that leaves other files there has to allow for an earlier run.
class TestCliCommands : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    // The rows that send SIGINT leave it noted in this process. Without this, the next row would
    // end before its first step.
    void init() { Cli::forget_interrupts(); }

    void ends_at_once_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<CmdID>("hangs");
        QTest::addColumn<bool>("interrupts"); // the hanging call sends SIGINT to this process
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("calls");

        // The calls that make up one full read of a unit. The rows cut or repeat it: mid(0, 2) is
        // the listing and the OTP read, where the second row stops. The last row expects ten
        // calls: two full reads, the write, and one more read.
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
        // $PPID is the process that started the script, which is this test. exec puts sleep in the
        // shell's place, so ending that one process ends the hang and leaves no child behind.
        tool.runs_first(hangs, interrupts ? "kill -INT $PPID; exec sleep 30\n" : "exec sleep 30\n");
        const QByteArray image_bytes = unit_records::flash(twel, "2.0.0");
        const QString image = dir.filePath("image.bin");
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image_bytes) == image_bytes.size());
        // Closed before the command runs, since bytes still in the file's buffer would be missing
        // from the image it reads.
        file.close();

        LogCapture log;
        Cli::Output out(true);
        Cli::Options options;
        options.yes = true;
        // Far below the 30 seconds the hanging call sleeps, so the write row reaches its limit
        // quickly.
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
        // A call ended by Ctrl+C is logged as a stop request. The write that ran past its limit is
        // ended too, but must not be logged that way.
        const bool stopped = !log.starting_with({"Ending"}).filter("on a stop request").isEmpty();
        QCOMPARE(stopped, interrupts);
    }

    // Another program may be writing the unit: it is not read, and the user is not sent to
    // unplug it.
    void unit_held_by_another_program_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("status");
        // Listing only reports the unit as locked and succeeds. The other two need the unit
        // itself, so they fail with 19.
        QTest::newRow("list") << "list" << 0;
        QTest::newRow("upgrade") << "upgrade" << 19;
        QTest::newRow("verify") << "verify" << 19;
    }
    void unit_held_by_another_program() {
        QFETCH(QString, command);
        QFETCH(int, status);
        ToolDouble tool;
        const QString image = dir.filePath("image.bin");
        const Device::FW_Info desired = attach_unit(tool, image);
        QVERIFY(desired.valid);
        // The lock is taken in this same process, yet it keeps the command out just as a foreign
        // one would. The message therefore names this process's own id as the holder.
        Files::FileLock other = Files::take_unit_lock("0A01");
        QVERIFY(other.held());

        Cli::Output out(true);
        Cli::Options options;
        options.yes = true;
        StdoutCapture captured;
        const int got = run(command, out, options, desired, image);
        const QByteArray json = captured.take();
        QCOMPARE(got, status);
        // The listing is the only call made: neither read may reach the unit while the lock is
        // held.
        QCOMPARE(tool.commands(), QStringList{"list"});
        QVERIFY2(json.contains("\"locked\":true"), json.constData());
        QVERIFY2(json.contains("this unit is being upgraded by another program (process " +
                               QByteArray::number(QCoreApplication::applicationPid()) + ")"),
                 json.constData());
        // Without its first letter, so that it finds both "Unplug" and "unplug".
        QVERIFY(!json.contains("nplug"));
    }

    // Another program trying the lock while the unit is read, written or read back finds it
    // held, from the first read to the check.
    void upgrade_holds_the_unit_through_write_and_check() {
        ToolDouble tool;
        const QString image = dir.filePath("image.bin");
        const Device::FW_Info desired = attach_unit(tool, image);
        QVERIFY(desired.valid);
        const QString lock_file = Files::lock_folder() + "/" + Files::unit_lock_name("0A01");
        const QString marks = dir.filePath("marks");
        // The probes append to this file, so marks from an earlier run would be counted as well.
        QFile::remove(marks);
        // flock -n gives up at once when the lock is taken, and only then is the command's number
        // appended. Each line in the file is thus one call that found the unit held.
        const QString probe = "flock -n '" + lock_file + "' true || echo %1 >> '" + marks + "'\n";
        for (CmdID command : {CmdID::upload_OTP, CmdID::upload_FW_info, CmdID::download_FW})
            tool.runs_first(command, probe.arg(int(command)).toUtf8());

        Cli::Output out(true);
        Cli::Options options;
        options.yes = true;
        StdoutCapture captured;
        QCOMPARE(run("upgrade", out, options, desired, image), 0);
        captured.take();
        // The small image's read-back looks like an information-block read to the double.
        QStringList on_unit = tool.commands();
        // The listings carry no probe, so they are left out before the calls are compared with the
        // marks.
        on_unit.removeAll("list");
        QCOMPARE(on_unit,
                 (QStringList{"upload_OTP", "upload_FW_info", "upload_OTP", "upload_FW_info",
                              "download_FW", "upload_OTP", "upload_FW_info", "upload_FW_info"}));
        QFile file(marks);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Each mark ends in a newline, so eight marks split into nine pieces, the last one empty.
        // Equal counts mean that no call found the lock free.
        QCOMPARE(file.readAll().split('\n').size() - 1, on_unit.size());
        // The command must also let go of the lock when it ends, or the next program could not
        // take the unit.
        QVERIFY(Files::take_unit_lock("0A01").held());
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
