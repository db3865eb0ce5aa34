// Every outcome the window tells too, as the commands end it against a stand-in for the tool:
// the command line's verdict is the outcome model's, by the same name, with the exit status
// scripts rely on.
#include "cli/commands.h"
#include "cli/interrupts.h"
#include "control/outcome.h"
#include "files/service_build.h"
#include "files/unit_lock.h"
#include "support/log_capture.h"
#include "support/stream_capture.h"
#include "support/tool_double.h"
#include "support/unit_records.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using DFU::CmdID;

namespace {

// The verdict of the command's result event.
QString result_verdict(const QByteArray& json) {
    // The output holds one JSON object to a line. A line that does not parse becomes an empty
    // object, whose event is not "result", and is passed over.
    for (const QByteArray& line : json.split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value("event").toString() == "result")
            return event.value("verdict").toString();
    }
    // Without a result event the text is empty and equals none of the expected verdicts, so the
    // row fails.
    return QString();
}

// The model's value when the command ended: its last "Outcome:" line, or the value it starts
// with when it never changed.
QString last_outcome(const LogCapture& log) {
    const QStringList told = log.starting_with({"Outcome: "});
    // "Outcome: " is nine characters long, so "Outcome: done" gives "done". A change to that
    // prefix in the log has to be made here too.
    return told.isEmpty() ? Control::name(Control::Outcome().verdict) : told.last().mid(9);
}

} // namespace

// Each row names a command and a fault. The test sets the double up for that fault, runs the
// command once and compares the exit status, the verdict in the output and the verdict in the log.
class TestCliOutcomes : public QObject {
    Q_OBJECT

private slots:
    void init() { Cli::forget_interrupts(); }

    void cli_tells_the_models_verdict_data() {
        QTest::addColumn<QString>("command");
        // Chooses the branch that prepares the double. A fault that no branch knows leaves the
        // unit as it was set up, so a misspelt name is not reported as such.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("verdict");

        QTest::newRow("written, back and equal") << "upgrade"
                                                 << "" << 0 << "done";
        QTest::newRow("verify: equal") << "verify"
                                       << "current" << 0 << "done";
        QTest::newRow("nothing listed") << "upgrade"
                                        << "no unit" << 3 << "no_unit";
        QTest::newRow("two units") << "upgrade"
                                   << "two units" << 4 << "several_units";
        QTest::newRow("listing refused") << "upgrade"
                                         << "no access" << 14 << "no_access";
        QTest::newRow("read: interface claimed") << "upgrade"
                                                 << "claimed" << 16 << "claimed";
        QTest::newRow("lock held elsewhere") << "verify"
                                             << "locked" << 19 << "unit_locked";
        QTest::newRow("read: no cause") << "upgrade"
                                        << "unreadable" << 7 << "unreadable";
        QTest::newRow("read: protected") << "verify"
                                         << "protected" << 15 << "read_protected";
        QTest::newRow("another product") << "upgrade"
                                         << "other" << 5 << "other_product";
        QTest::newRow("blank record") << "upgrade"
                                      << "blank" << 6 << "blank_otp";
        QTest::newRow("write failed, unit stays") << "upgrade"
                                                  << "write fails" << 8 << "write_failed";
        QTest::newRow("write failed, unit left") << "upgrade"
                                                 << "write leaves" << 8 << "write_cut_short";
        QTest::newRow("verify: flash differs") << "verify"
                                               << "" << 9 << "differs";
        QTest::newRow("written, back but differs") << "upgrade"
                                                   << "write corrupts" << 9 << "differs";
        // The same fault is run for both commands, because each reads the flash back. Both have to
        // end with 17, whether or not a write went before.
        QTest::newRow("verify: unit left in the read-back")
            << "verify"
            << "read-back leaves" << 17 << "read_back_cut_short";
        QTest::newRow("written, unit left in the read-back")
            << "upgrade"
            << "read-back leaves" << 17 << "read_back_cut_short";
    }

    void cli_tells_the_models_verdict() {
        QFETCH(QString, command);
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QString, verdict);
        if (fault == "blank" && have_service_build())
            QSKIP("a service build offers the upgrade to a blank unit");

        // One unit holding 2.0.0; the image of the same product, 2.1.0.
        ToolDouble tool;
        tool.set_units({"0A01"});
        QFile file(tool.desired_image_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray image = file.readAll();
        const Device::FW_Info desired = Device::make_FW_Info(image);
        QVERIFY(desired.valid);

        // A shell line that empties the double's listing file, as if the unit had been unplugged.
        // $d is left for the double's script to fill in.
        const QByteArray unlist = ": > \"$d/listing.txt\"\n";
        // Declared outside the branches so that the lock lasts until the row ends. Inside its
        // branch it would be released before the command runs.
        Files::FileLock other;
        if (fault == "current") {
            tool.set_flash(image);
        } else if (fault == "no unit") {
            tool.set_units({});
        } else if (fault == "two units") {
            tool.set_units({"0A01", "0A02"});
        } else if (fault == "no access") {
            // The listing prints the banner and the refusal but no line for a unit, so the command
            // has to tell missing access from nothing being plugged in.
            tool.prints(CmdID::list, unit_records::banner_0_9.toUtf8(),
                        "Cannot open DFU device 0483:df11 found on devnum 5 "
                        "(LIBUSB_ERROR_ACCESS)\n");
        } else if (fault == "claimed" || fault == "unreadable" || fault == "protected") {
            // All three faults end the OTP read with the same exit status, so the printed text
            // alone separates them. The unreadable one prints no cause and gets the general
            // verdict.
            const QByteArray cause = fault == "claimed"     ? "Cannot claim interface\n"
                                     : fault == "protected" ? "LIBUSB_ERROR_PIPE\n"
                                                            : "";
            tool.prints(CmdID::upload_OTP, "", cause);
            tool.exits_with(CmdID::upload_OTP, 74);
        } else if (fault == "locked") {
            other = Files::take_unit_lock("0A01");
            QVERIFY(other.held());
        } else if (fault == "other") {
            // Only the OTP record changes and the flash stays as it was, so the refusal has to
            // come from the record.
            tool.set_otp(unit_records::unit_otp_area(30));
        } else if (fault == "blank") {
            tool.set_otp(unit_records::blank_otp_area());
        } else if (fault == "write fails" || fault == "write leaves") {
            tool.prints(CmdID::download_FW, "Download\t[======       ]  30%\n",
                        "Error during download\n");
            // The progress stops at 30% and the flash keeps its old contents, so the unit cannot
            // pass for an upgraded one when it is read again.
            tool.writes_nothing(CmdID::download_FW);
            tool.exits_with(CmdID::download_FW, 74);
            // The failure is the same, but the listing is emptied first. Whether the unit is still
            // listed afterwards decides between write_failed and write_cut_short.
            if (fault == "write leaves")
                tool.runs_first(CmdID::download_FW, unlist);
        } else if (fault == "write corrupts") {
            QByteArray corrupt = image;
            // Inverting the byte changes it whatever its value, for example 0xff to 0x00. The size
            // stays the same and the write itself reports no error, so only the check after it can
            // find the difference.
            corrupt[corrupt.size() - 1] = char(~corrupt.back());
            tool.writes(CmdID::download_FW, corrupt);
        } else if (fault == "read-back leaves") {
            // verify writes nothing, so the flash has to hold the image beforehand. The upgrade
            // puts it there itself.
            if (command == "verify")
                tool.set_flash(image);
            // The unit leaves the listing and the script ends before the double can answer. This
            // is tied to the full read alone, so the shorter reads before it still succeed.
            tool.runs_first(CmdID::upload_FW, unlist + "exit 74\n");
        }

        // Made after the double is set up and just before the command, so last_outcome() sees what
        // this run logged.
        LogCapture log;
        Cli::Output out(true);
        Cli::Options options;
        options.yes = true;
        StdoutCapture captured;
        const int got =
            command == "verify"
                ? Cli::verify_command(out, options, desired, tool.desired_image_path())
                : Cli::upgrade_command(out, options, desired, tool.desired_image_path());
        const QByteArray json = captured.take();

        // The status is what scripts see, the verdict in the output is what the command reports,
        // and the last value in the log is the model's. A new outcome has to agree in all three.
        QCOMPARE(got, status);
        QCOMPARE(result_verdict(json), verdict);
        QCOMPARE(last_outcome(log), verdict);
    }
};

int main(int argc, char** argv) {
    // Before any thread exists, as the program does, so that no thread takes the signal.
    Cli::block_interrupts();
    QCoreApplication app(argc, argv);
    TestCliOutcomes test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_cli_outcomes.moc"
