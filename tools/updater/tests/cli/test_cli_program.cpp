// The command-line upgrader run as a child process, against the simulator script and against
// virtual units reached by the bundled dfu-util.
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifdef HAVE_VIRTUAL_UNIT
#include "virtual_unit/unit_bench.h"
#endif

#include <csignal>
#include <pty.h>
#include <unistd.h>

namespace {

const QString sim_serial = "305A37713233";

// A file that cannot be opened reads as empty, the same as an empty file. The tests that poll a
// trace file rely on this: until the child has created it, the search for a command finds nothing
// and the poll goes on.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads the firmware file once and keeps it for the life of the process, so the many flash
// comparisons cost no further file access. An unreadable file gives an empty array, which
// initTestCase() turns into a failure before a test looks for the marker in it.
const QByteArray& image() {
    static const QByteArray bytes = read_file(EMBEDDED_FIRMWARE);
    return bytes;
}

// The embedded image with another revision and every byte after its first 2048 changed.
QByteArray old_image() {
    QByteArray bytes = image();
    // The four marker bytes locate the information block. The revision field begins 40 bytes after
    // the start of the marker and is 32 bytes long.
    const int at = bytes.indexOf(QByteArray::fromHex("12472301"));
    const QByteArray revision("0.0.1-old");
    // The replacement is as long as the field, 9 characters of text and 23 zero bytes here, so
    // nothing behind it moves and the image keeps its size. A longer revision text than 32
    // characters would break that.
    bytes.replace(at + 40, 32, revision + QByteArray(32 - revision.size(), '\0'));
    // Adding one changes a byte whatever its value, with 255 wrapping to 0, so no byte from 2048
    // on can match the new image by chance. The result depends on the image alone, which lets a
    // later call serve as the expected flash contents of an untouched unit.
    for (int i = 2048; i < bytes.size(); ++i)
        bytes[i] = char(bytes[i] + 1);
    return bytes;
}

// The product type the embedded image is made for: the byte right after the four marker bytes.
// Going through quint8 keeps a value above 127 from turning negative where char is signed.
// prepare() gives this type to units that should accept the image.
int desired_type() {
    return quint8(image().at(image().indexOf(QByteArray::fromHex("12472301")) + 4));
}

// The events of a --json run in short form: "unit", "decision=…", "progress=…", "result=…".
// The tool's own progress readings go to *readings as "step percent" instead.
QStringList event_summary(const QByteArray& out, QString* error, QStringList* readings = nullptr) {
    QStringList events;
    // Output that ends in a newline leaves an empty last piece after the split, which is skipped
    // and does not count as a bad line.
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        // A line that is not JSON parses to an empty object and so has no event name. It is added
        // to *error, and the loop goes on, so one pass collects all the bad lines. Callers that
        // read output in mid-run ignore the error, since the last line may still be incomplete.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString event = o.value("event").toString();
        if (event.isEmpty())
            *error += "not a JSON event: " + QString::fromUtf8(line) + "\n";
        // Percentage lines are taken out of the event list, so an expected list does not depend on
        // how many readings a run happens to print. Without a readings list they are dropped.
        if (o.contains("percent")) {
            if (readings)
                *readings << o.value("step").toString() + " " +
                                 QString::number(o.value("percent").toInt());
            continue;
        }
        // The field that matters depends on the kind of event. For another kind, such as "unit" or
        // "image", no field is found and the event is shown by its name alone.
        const QString value = o.value(event == "decision"   ? "decision"
                                      : event == "progress" ? "phase"
                                      : event == "result"   ? "result"
                                                            : "")
                                  .toString();
        // A verdict that the exit status's name does not say is shown after it.
        const QString verdict = o.value("verdict").toString();
        // For example, result "done" with verdict "already_current" becomes
        // "result=done:already_current", while result "no_unit" with the same verdict, or with
        // none, stays "result=no_unit".
        const QString shown = verdict.isEmpty() || verdict == value ? value : value + ":" + verdict;
        events << (value.isEmpty() ? event : event + "=" + shown);
    }
    return events;
}

// The process ids of a process's children.
QList<qint64> child_processes(qint64 pid) {
    // Linux lists children under the thread that started them, so the lists of all the threads are
    // read and joined. Only direct children are found, not grandchildren. A process that has ended
    // has no task folder and gives an empty list.
    QList<qint64> found;
    const QString tasks = QString("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QByteArray& child : read_file(tasks + "/" + task + "/children").split(' '))
            if (!child.trimmed().isEmpty())
                found << child.trimmed().toLongLong();
    return found;
}

} // namespace

// Each test brings the simulator or the virtual units into a known state, starts the program with
// start(), and judges it by its exit status, its output and, with virtual units, the flash
// contents afterwards. The temporary folder and the bench are shared by all the tests and outlive
// each of them, so a test has to clear units or files of an earlier one that would disturb it.
class TestCliProgram : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
#ifdef HAVE_VIRTUAL_UNIT
    UnitBench bench;
#endif

    // The environment shared by the simulator's set-up run and the program under test. Both must
    // see the same state folder, or the program would not find the configuration just prepared.
    // TMPDIR points into the test's own folder, which is where run() looks for work directories
    // left behind.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#ifdef HAVE_VIRTUAL_UNIT
        // This replaces the whole environment, so it has to come before the insertions below;
        // after them it would throw them away.
        env = bench.tool_environment();
#endif
        env.insert("TMPDIR", tmp.path());
        env.insert("DFU_SIMULATOR_STATE_DIR", tmp.path() + "/sim");
        env.insert("DFU_SIMULATOR_FIRMWARE", EMBEDDED_FIRMWARE);
        // The program's command lines stay as shipped; the simulator is told by its environment.
        env.insert("DFU_SIMULATOR_FAST_PROGRESS", "1");
        return env;
    }

    // Runs the simulator script once to store the named configuration in the state folder, where
    // the program's later calls of the script find it. A script that does not start, takes more
    // than 30 seconds or ends with a status other than 0 gives false, and the caller's QVERIFY
    // fails.
    bool prepare_simulator(const QString& config) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(SIMULATOR_SCRIPT, {"--dfu-util-command", "setup_prepared_config", config});
        return p.waitForFinished(30000) && p.exitCode() == 0;
    }

    // "sim:CONFIG", or "vu:" and units as KIND:SERIAL joined by ",", where KIND is old,
    // current, blank, other or gone (old, and does not come back after the write); settings
    // of the virtual unit may follow the serial as +KEY=VALUE.
    bool prepare(const QString& setup) {
        // A simulator setup returns here and leaves virtual units of an earlier test attached. The
        // simulator rows that look for a unit pass -s.
        if (setup.startsWith("sim:"))
            return prepare_simulator(setup.mid(4));
#ifdef HAVE_VIRTUAL_UNIT
        // Units stay on the bench from one test to the next, so all of them are removed first. One
        // left over would turn a single-unit test into one with several units. The serial is the
        // first word of each listed line.
        for (const QString& line : QString(bench.helper({"list"}).out).split('\n'))
            if (!line.isEmpty())
                bench.helper({"remove", line.section(' ', 0, 0)});
        // Written anew on each call. confirm_on_terminal() and next_unit() create further units
        // from this file by its path, so they depend on prepare() having run before.
        const QString old_path = bench.write_file("old.bin", old_image());
        // For example, "vu:old:0A01+timing=1,old:0B02" gives two entries. The first splits into
        // kind "old" and the list "0A01", "timing=1", whose first item is the serial; the second
        // has no settings.
        for (const QString& entry : setup.mid(3).split(',')) {
            const QString kind = entry.section(':', 0, 0);
            const QStringList serial_settings = entry.section(':', 1).split('+');
            const QString& serial = serial_settings.first();
            // Only "current" starts with the embedded image. The other kinds hold the old one, so
            // a write that should not have happened shows up as a changed flash.
            QStringList args{"create", serial, "--flash",
                             kind == "current" ? QString(EMBEDDED_FIRMWARE) : old_path};
            // "other" needs a type that surely differs from the image's: 4 if the image is for
            // type 3, otherwise 3. "blank" gets no --type at all, and the remaining kinds get the
            // type that the image fits.
            if (kind == "other")
                args << "--type" << QString::number(desired_type() == 3 ? 4 : 3);
            else if (kind != "blank")
                args << "--type" << QString::number(desired_type());
            if (bench.helper(args).exit_code != 0 ||
                bench.helper({"set", serial,
                              kind == "gone" ? "after_leave=gone" : "after_leave=return",
                              "return_delay_ms=200"})
                        .exit_code != 0)
                return false;
            // Settings from the table row are applied after the common ones above. The list's
            // first item is the serial and is skipped. A setting that the helper refuses fails the
            // preparation, so a misspelt one does not pass unnoticed.
            for (const QString& setting : serial_settings.mid(1))
                if (bench.helper({"set", serial, setting}).exit_code != 0)
                    return false;
        }
        return true;
#else
        QSKIP("no virtual unit in this build");
        return false;
#endif
    }

    // Reads as many bytes as the image has, so the result can be compared directly with image() or
    // old_image(), which are equally long. Table rows that name a unit to check exist only in
    // builds with virtual units, so the empty result of other builds is never compared there.
    QByteArray flash(const QString& serial) {
#ifdef HAVE_VIRTUAL_UNIT
        return bench.flash(serial, image().size());
#else
        Q_UNUSED(serial);
        return {};
#endif
    }

    // own_group: the child leads a process group of its own; terminal: its standard input.
    void start(QProcess* p, const QStringList& args, bool own_group = false,
               const QString& trace = QString(), int terminal = -1) {
        QProcessEnvironment env = environment();
        // The variable is passed down from the program to the dfu-util it starts, where the
        // virtual unit runs and writes the trace. Tests wait for a command to appear in that file
        // to know how far the write has come.
        if (!trace.isEmpty())
            env.insert("VIRTUAL_UNIT_TRACE", trace);
        p->setProcessEnvironment(env);
        // This runs in the child between fork and exec, where only async-signal-safe calls are
        // allowed; setpgid() and dup2() are. QProcess has already set up the standard streams by
        // then, so dup2() puts the terminal in place of its pipe. Without a terminal the child
        // reads from the pipe, which is what the "no terminal" rows need.
        p->setChildProcessModifier([own_group, terminal] {
            if (own_group)
                ::setpgid(0, 0);
            if (terminal >= 0)
                ::dup2(terminal, STDIN_FILENO);
        });
        // Returns without waiting for the program to end, so a test can act while it runs. The
        // caller has to wait for the end before it reads the exit status.
        p->start(CLI_PROGRAM, args);
    }

private slots:
    void initTestCase() {
        // When this function fails, Qt Test runs none of the tests. The helpers above can
        // therefore count on a folder to write to and on an image that is not empty.
        QVERIFY(tmp.isValid());
        QVERIFY2(!image().isEmpty(), EMBEDDED_FIRMWARE);
    }

    // Each row is a complete run: what is attached, the command line, the exit status, the exact
    // events and the flash afterwards. An empty serial in either of the last two columns means
    // that no flash is read for it.
    void run_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("events"); // checked when --json is given
        QTest::addColumn<QString>("flashed");    // virtual unit that must hold the image after
        QTest::addColumn<QString>("untouched");  // virtual unit that must keep its old flash

        // These arguments include --json, so each row built from them has its events checked as
        // well as its exit status.
        const QStringList yes{"--json", "upgrade", "--yes"};
        const QStringList no_unit{"result=no_unit"};
        // The events of a run that ends on its decision without writing. For example,
        // judged("blank_otp", "blank_otp") gives "unit", "decision=blank_otp", "result=blank_otp".
        auto judged = [](const QString& decision, const QString& result) {
            return QStringList{"unit", "decision=" + decision, "result=" + result};
        };
        // The events of a successful write, in order. run() compares the whole list, so a step
        // that is missing, repeated or out of order fails the row.
        const QStringList full_upgrade{"unit",
                                       "decision=upgrade_offered",
                                       "progress=writing",
                                       "progress=written",
                                       "progress=waiting",
                                       "progress=verifying",
                                       "result=done"};

        // Without --json the events are not looked at, so the empty list here expects nothing;
        // only the exit status counts.
        QTest::newRow("usage: no command")
            << "sim:no_device" << QStringList{} << 2 << QStringList{} << ""
            << "";
        QTest::newRow("usage: unknown command")
            << "sim:no_device" << QStringList{"flash"} << 2 << QStringList{} << ""
            << "";
        QTest::newRow("usage: --serial on list")
            << "sim:no_device" << QStringList{"list", "--serial", "1"} << 2 << QStringList{} << ""
            << "";
        // A unit that could be upgraded is attached here, as the plain upgrade row with the same
        // configuration shows. If an empty serial counted as no serial at all, this command would
        // write to it; status 2 shows that it is refused first.
        QTest::newRow("usage: empty --serial")
            << "sim:old_revision" << QStringList{"-s", "--json", "upgrade", "--yes", "--serial", ""}
            << 2 << QStringList{"result=usage"} << ""
            << "";
        // The command line is faulty, yet --json still holds: the error comes as a result event
        // that a calling program can read.
        QTest::newRow("usage: unknown option under --json")
            << "sim:no_device" << QStringList{"--json", "--bogus", "list"} << 2
            << QStringList{"result=usage"} << ""
            << "";
        QTest::newRow("--help-all")
            << "sim:no_device" << QStringList{"--help-all"} << 0 << QStringList{} << ""
            << "";
        QTest::newRow("info") << "sim:no_device" << QStringList{"-s", "--json", "info"} << 0
                              << QStringList{"image", "result=done"} << ""
                              << "";
        QTest::newRow("sim: list, nothing attached")
            << "sim:no_device" << QStringList{"-s", "--json", "list"} << 3 << no_unit << ""
            << "";
        QTest::newRow("sim: upgrade, nothing attached")
            << "sim:no_device" << QStringList{"-s"} + yes << 3 << no_unit << ""
            << "";
        // For list, a unit that cannot be read is a finding and not a failure, so the status is 0.
        // An upgrade that meets an unreadable OTP record ends with 7, as a row below shows.
        QTest::newRow("sim: list, invalid unit")
            << "sim:invalid_device" << QStringList{"-s", "--json", "list"} << 0
            << QStringList{"unit", "decision=unreadable", "result=done"} << ""
            << "";
        QTest::newRow("sim: other product") << "sim:other_product" << QStringList{"-s"} + yes << 5
                                            << judged("other_product", "other_product") << ""
                                            << "";
        QTest::newRow("sim: unknown product type")
            << "sim:unknown_type" << QStringList{"-s"} + yes << 5
            << judged("other_product", "other_product") << ""
            << "";
        QTest::newRow("sim: blank OTP") << "sim:blank_otp" << QStringList{"-s"} + yes << 6
                                        << judged("blank_otp", "blank_otp") << ""
                                        << "";
        QTest::newRow("sim: OTP read fails") << "sim:otp_read_fails" << QStringList{"-s"} + yes << 7
                                             << judged("unreadable", "unreadable") << ""
                                             << "";
        // With several units and none chosen, the run ends before any unit or decision event.
        QTest::newRow("sim: two units") << "sim:two_devices" << QStringList{"-s"} + yes << 4
                                        << QStringList{"result=several_units"} << ""
                                        << "";
        // After the failed download the unit is found and judged a second time, hence the second
        // "unit" and "decision" ahead of the result.
        QTest::newRow("sim: download fails")
            << "sim:download_fails" << QStringList{"-s"} + yes << 8
            << QStringList{"unit", "decision=upgrade_offered", "progress=writing",
                           "unit", "decision=upgrade_offered", "result=write_failed"}
            << ""
            << "";
        // An equal revision does not prove equal contents. verify reads the flash back and ends
        // with 9 when it differs, even though the decision was "same_revision".
        QTest::newRow("sim: same revision, flash differs")
            << "sim:same_revision_differing" << QStringList{"-s", "--json", "verify"} << 9
            << QStringList{"unit", "decision=same_revision", "progress=verifying",
                           "result=verify_differs:differs"}
            << ""
            << "";
        // Standard input is a pipe here, so there is nobody to ask. The decision is still
        // reported, and the run then ends with 11 without writing.
        QTest::newRow("sim: no terminal, no --yes")
            << "sim:old_revision" << QStringList{"-s", "--json", "upgrade"} << 11
            << judged("upgrade_offered", "not_confirmed") << ""
            << "";
        QTest::newRow("sim: upgrade")
            << "sim:old_revision" << QStringList{"-s"} + yes << 0 << full_upgrade << ""
            << "";

#ifdef HAVE_VIRTUAL_UNIT
        // dfu-util lists the unit plugged in last first.
        QTest::newRow("vu: list two units")
            << "vu:old:0A01,current:0B02" << QStringList{"--json", "list"} << 0
            << QStringList{"unit", "decision=same_revision", "unit", "decision=upgrade_offered",
                           "result=done"}
            << ""
            << "0A01";
        QTest::newRow("vu: two units without --serial")
            << "vu:old:0A01,old:0B02" << yes << 4 << QStringList{"result=several_units"} << ""
            << "0A01";
        // Both flash columns are used: the chosen unit must hold the new image, and the other must
        // still hold the old one.
        QTest::newRow("vu: two units, --serial picks one")
            << "vu:old:0A01,old:0B02" << yes + QStringList{"--serial", "0B02"} << 0 << full_upgrade
            << "0B02"
            << "0A01";
        QTest::newRow("vu: --serial of no attached unit")
            << "vu:old:0A01" << yes + QStringList{"--serial", "0C03"} << 3 << no_unit << ""
            << "0A01";
        QTest::newRow("vu: upgrade") << "vu:old:0A01" << yes << 0 << full_upgrade << "0A01"
                                     << "";
        // The write itself is complete, so the flash must hold the image, but the check after the
        // restart cannot take place. Status 13 keeps this apart from a failed write, which is 8.
        QTest::newRow("vu: unit does not come back") << "vu:gone:0A01" << yes << 13
                                                     << QStringList{"unit",
                                                                    "decision=upgrade_offered",
                                                                    "progress=writing",
                                                                    "progress=written",
                                                                    "progress=waiting",
                                                                    "result=not_back"}
                                                     << "0A01"
                                                     << "";
        // The same revision is not taken as proof: the flash is checked first, and only then comes
        // the second decision, "already_current". No writing event may appear.
        QTest::newRow("vu: already current")
            << "vu:current:0A01" << yes << 0
            << QStringList{"unit", "decision=same_revision", "progress=verifying",
                           "decision=already_current", "result=done:already_current"}
            << "0A01"
            << "";
        QTest::newRow("vu: verify an old unit")
            << "vu:old:0A01" << QStringList{"--json", "verify"} << 9
            << QStringList{"unit", "decision=upgrade_offered", "progress=verifying",
                           "result=verify_differs:differs"}
            << ""
            << "0A01";
        QTest::newRow("vu: blank OTP")
            << "vu:blank:0A01" << yes << 6 << judged("blank_otp", "blank_otp") << ""
            << "0A01";
        QTest::newRow("vu: other product")
            << "vu:other:0A01" << yes << 5 << judged("other_product", "other_product") << ""
            << "0A01";
        QTest::newRow("vu: dry run") << "vu:old:0A01" << yes + QStringList{"--dry-run"} << 0
                                     << judged("upgrade_offered", "done:would_write") << ""
                                     << "0A01";
        // Two units without a choice would end with 4, so status 0 shows that the port alone is
        // enough to select one. The dry run leaves the flash as it was.
        QTest::newRow("vu: --port picks one")
            << "vu:old:0A01,old:0B02" << QStringList{"--json", "upgrade", "--dry-run", "-p", "1-2"}
            << 0 << judged("upgrade_offered", "done:would_write") << ""
            << "0A01";
        QTest::newRow("vu: no USB access")
            << "vu:old:0A01+refuse_open=1" << yes << 14 << QStringList{"result=no_access"} << ""
            << "0A01";
        QTest::newRow("vu: read-protected") << "vu:old:0A01+read_protect=1" << yes << 15
                                            << judged("read_protected", "read_protected") << ""
                                            << "";
        // The boot loader jumps to the new firmware before it answers the leave request.
        QTest::newRow("vu: leave request dropped after a complete write")
            << "vu:old:0A01+leave_unanswered=1" << yes << 0 << full_upgrade << "0A01"
            << "";
        // Neither flash column is filled in, since a write that stopped part-way leaves neither
        // the old contents nor the new ones to compare with.
        QTest::newRow("vu: unit leaves during the write")
            << "vu:old:0A01+detach_after_blocks=3" << yes << 8
            << QStringList{"unit", "decision=upgrade_offered", "progress=writing",
                           "result=write_failed:write_cut_short"}
            << ""
            << "";
        // The OTP record and the information block are one upload block each.
        QTest::newRow("vu: unit leaves during the read-back")
            << "vu:current:0A01+detach_after_uploads=4" << QStringList{"--json", "verify"} << 17
            << QStringList{"unit", "decision=same_revision", "progress=verifying",
                           "result=not_checked:read_back_cut_short"}
            << ""
            << "";
        QTest::newRow("vu: no terminal, no --yes")
            << "vu:old:0A01" << QStringList{"upgrade"} << 11 << QStringList{} << ""
            << "0A01";
#endif
    }

    void run() {
        QFETCH(QString, setup);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QStringList, events);
        QFETCH(QString, flashed);
        QFETCH(QString, untouched);
        if (SERVICE_BUILD && QByteArray(QTest::currentDataTag()).contains("blank"))
            QSKIP("a service build offers the upgrade to a unit with a blank OTP record");
        // Preparing comes before the start because the program looks for units as soon as it runs.
        // A setup that fails ends the row here, so it is not mistaken for a fault of the program.
        QVERIFY(prepare(setup));

        QProcess p;
        start(&p, args);
        QVERIFY(p.waitForFinished(300000));
        const QByteArray out = p.readAllStandardOutput();
        // Both streams are collected before the checks, so a failing row shows what the program
        // said. The events are taken from standard output alone.
        const QByteArray diagnosis = out + p.readAllStandardError();
        QVERIFY2(p.exitStatus() == QProcess::NormalExit, diagnosis);
        QVERIFY2(p.exitCode() == status,
                 qPrintable(QString("exit %1: %2").arg(p.exitCode()).arg(diagnosis)));
        if (args.contains("--json")) {
            QString error;
            QStringList readings;
            QCOMPARE(event_summary(out, &error, &readings), events);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            // A write reports dfu-util's own percentage, ending with the finished download.
            if (events.contains("progress=written"))
                QCOMPARE(readings.value(readings.size() - 1), QString("Download 100"));
            // On a pipe each step reports its start and then every tenth, no more.
            for (int i = 1; i < readings.size(); ++i) {
                // Tenths are compared by whole division. "Download 10" followed by "Download 20"
                // gives 1 and 2 and passes, while 10 followed by 14 gives 1 twice and fails. When
                // the step's name changes, the count starts again.
                const QString step = readings[i].section(' ', 0, 0);
                if (step == readings[i - 1].section(' ', 0, 0))
                    QVERIFY2(readings[i].section(' ', 1).toInt() / 10 >
                                 readings[i - 1].section(' ', 1).toInt() / 10,
                             qPrintable(readings.join(", ")));
            }
        }
        if (!flashed.isEmpty())
            QVERIFY(flash(flashed) == image());
        if (!untouched.isEmpty())
            QVERIFY(flash(untouched) == old_image());
        // The work directory is removed on every way out.
        QCOMPARE(QDir(tmp.path()).entryList({"upgrade_*"}, QDir::Dirs).size(), 0);
    }

    // A Ctrl+C reaches the whole process group, dfu-util included: the write still completes,
    // and the program then ends as interrupted.
    void interrupt_during_write() {
#ifdef HAVE_VIRTUAL_UNIT
        QVERIFY(prepare("vu:old:0A01"));
        // The tests that must catch a write while it is running set timing=1, and do so before the
        // program starts.
        QVERIFY(bench.helper({"set", "0A01", "timing=1"}).exit_code == 0);
        const QString trace = tmp.path() + "/trace";
        QProcess p;
        // The child leads its own process group, so the signal below can go to the whole group
        // without hitting the test program itself.
        start(&p, {"--json", "upgrade", "--yes"}, true, trace);
        // The first DfuSe erase command: dfu-util is writing.
        QTRY_VERIFY_WITH_TIMEOUT(read_file(trace).contains("cmd=41"), 60000);
        // A negative process id addresses the group whose leader has that id. The signal thus
        // reaches the program and the dfu-util it started, as a key press on a terminal would.
        QCOMPARE(::kill(-qint64(p.processId()), SIGINT), 0);
        QVERIFY(p.waitForFinished(120000));
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(p.exitCode() == 10, out + p.readAllStandardError());
        QString error;
        const QStringList events = event_summary(out, &error);
        // Both must hold: the write ran to its end, and the run still counts as interrupted, with
        // status 10.
        QVERIFY(events.contains("progress=written"));
        QCOMPARE(events.last(), QString("result=interrupted"));
        // Told at once, while the write still runs.
        const int told = out.indexOf("Stopping after the write ends, at most ");
        // The position in the output shows the order. The notice must stand before the JSON value
        // "written", quotes included, or it would have come only after the write was over.
        QVERIFY2(told >= 0 && told < out.indexOf("\"written\""), out);
        QVERIFY(flash("0A01") == image());
#else
        QSKIP("no virtual unit in this build");
#endif
    }

    // A second program during a write neither reads the unit nor sends the user to unplug it,
    // which would tear the write; the first run's write and check go through.
    void second_run_during_a_write() {
#ifdef HAVE_VIRTUAL_UNIT
        QVERIFY(prepare("vu:old:0A01"));
        QVERIFY(bench.helper({"set", "0A01", "timing=1"}).exit_code == 0);
        const QString trace = tmp.path() + "/second_run_trace";
        QProcess first;
        start(&first, {"--json", "upgrade", "--yes"}, false, trace);
        QTRY_VERIFY_WITH_TIMEOUT(read_file(trace).contains("cmd=41"), 60000);
        // The write is paused (the virtual unit lives in dfu-util's process) while the others
        // run, so that they surely meet it.
        const QList<qint64> tools = child_processes(first.processId());
        // Exactly one child is expected, the dfu-util that is writing. With none or several it
        // would be unclear which process to stop.
        QCOMPARE(tools.size(), 1);
        QCOMPARE(::kill(pid_t(tools.first()), SIGSTOP), 0);
        QProcess list;
        QProcess upgrade;
        start(&list, {"--json", "list"});
        start(&upgrade, {"--json", "upgrade", "--yes"});
        // The outcome is kept in a variable and checked only after SIGCONT. A QVERIFY here would
        // leave the function on failure with dfu-util still stopped.
        const bool ended = list.waitForFinished(60000) && upgrade.waitForFinished(60000);
        QCOMPARE(::kill(pid_t(tools.first()), SIGCONT), 0);
        QVERIFY(ended);
        const QByteArray listed = list.readAllStandardOutput();
        const QByteArray refused = upgrade.readAllStandardOutput();
        // Listing a locked unit is a normal answer and ends with 0; an upgrade cannot go ahead and
        // ends with 19.
        QCOMPARE(list.exitCode(), 0);
        QCOMPARE(upgrade.exitCode(), 19);
        // The message names the process id of the first program, not that of its dfu-util, so the
        // user can tell which run holds the unit.
        const QByteArray told = "this unit is being upgraded by another program (process " +
                                QByteArray::number(first.processId()) + ")";
        for (const QByteArray& out : {listed, refused}) {
            QVERIFY2(out.contains(told) && out.contains("\"locked\":true"), out.constData());
            // Leaving out the first letter catches both "Unplug" and "unplug".
            QVERIFY(!out.contains("nplug"));
        }
        QVERIFY(first.waitForFinished(120000));
        QVERIFY2(first.exitCode() == 0, first.readAllStandardOutput());
        QVERIFY(flash("0A01") == image());
#else
        QSKIP("no virtual unit in this build");
#endif
    }

    // A unit that another run is writing is waited for by --each, not passed over as the unit
    // just handled; --all's run for it ends as locked while the other units' runs go on.
    void locked_unit_meanwhile_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("records"); // serial and verdict of each, sorted
        // The waiting run takes the unit after the first run has finished with it, finds the new
        // firmware already there and so records "already_current" with status 0.
        QTest::newRow("--each waits for it")
            << "vu:old:0A01+timing=1"
            << "--each" << 0 << QStringList{"0A01 already_current"};
        // Each unit gets its own record, and the locked one decides the status of the whole run:
        // 19, although 0B02 was written.
        QTest::newRow("--all goes on with the others")
            << "vu:old:0A01+timing=1,old:0B02"
            << "--all" << 19 << QStringList{"0A01 unit_locked", "0B02 done"};
    }

    void locked_unit_meanwhile() {
#ifdef HAVE_VIRTUAL_UNIT
        QFETCH(QString, setup);
        QFETCH(QString, mode);
        QFETCH(int, status);
        QFETCH(QStringList, records);
        QVERIFY(prepare(setup));
        const QString trace = tmp.path() + "/locked_meanwhile_trace";
        // Both rows use the same trace path. A trace left by the first row already contains the
        // erase command, and the wait below would end before this row's write had begun.
        QFile::remove(trace);
        QProcess first;
        // The serial is needed because the second row has two units attached, and an upgrade
        // without a choice would be refused.
        start(&first, {"--json", "upgrade", "--yes", "--serial", "0A01"}, false, trace);
        QTRY_VERIFY_WITH_TIMEOUT(read_file(trace).contains("cmd=41"), 60000);
        const QList<qint64> tools = child_processes(first.processId());
        QCOMPARE(tools.size(), 1);
        QCOMPARE(::kill(pid_t(tools.first()), SIGSTOP), 0);
        const QByteArray told = "this unit is being upgraded by another program (process " +
                                QByteArray::number(first.processId()) + ")";

        QProcess second;
        start(&second, {"--json", "upgrade", "--yes", mode});
        QByteArray out;
        // Reading takes the output out of the process's buffer, so the pieces are gathered in
        // "out" and the search covers all of it. A text that arrives in two parts is found once
        // the second part is there.
        const auto saw = [&](const QByteArray& text) {
            out += second.readAllStandardOutput();
            return out.contains(text);
        };
        // The two modes need the paused write released at different times. --each waits for the
        // unit and cannot finish before that, whereas --all has to end while the unit is still
        // locked.
        bool resumed = false;
        if (mode == "--each") {
            QTRY_VERIFY_WITH_TIMEOUT(saw(told), 60000);
            // While the unit is locked there must be no result for it yet: the run is waiting and
            // has not given up.
            QVERIFY(!out.contains("\"event\":\"result\""));
            QCOMPARE(::kill(pid_t(tools.first()), SIGCONT), 0);
            resumed = true;
            QTRY_VERIFY_WITH_TIMEOUT(saw("\"event\":\"result\""), 120000);
            QTRY_VERIFY_WITH_TIMEOUT(saw("Waiting for the next unit"), 60000);
            // A run with --each does not end by itself, so it is told to stop once it is waiting
            // for another unit. Its work is done by then, and the status is still 0.
            second.terminate();
        }
        const bool ended = second.waitForFinished(120000);
        // For --all the first write is released only now, before the check of "ended", so a
        // failure there does not leave dfu-util stopped.
        if (!resumed)
            QCOMPARE(::kill(pid_t(tools.first()), SIGCONT), 0);
        QVERIFY(ended);
        out += second.readAllStandardOutput();
        QVERIFY2(second.exitCode() == status, out + second.readAllStandardError());
        QVERIFY2(out.contains(told), out.constData());
        QStringList got;
        for (const QByteArray& line : out.split('\n')) {
            // Only lines that tell of the lock are searched for the advice to unplug; other lines
            // may contain it.
            QVERIFY2(!line.contains(told) || !line.contains("nplug"), line.constData());
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("event").toString() == "result")
                got << o.value("serial").toString() + " " + o.value("verdict").toString();
        }
        // With --all the units are handled side by side, so the order of their results is not
        // fixed. Sorting makes the comparison independent of it.
        got.sort();
        QCOMPARE(got, records);

        // With --each it has ended already: the second run took the unit once it was let go.
        QVERIFY(first.state() == QProcess::NotRunning || first.waitForFinished(120000));
        QVERIFY2(first.exitCode() == 0, first.readAllStandardOutput());
        QVERIFY(flash("0A01") == image());
        if (mode == "--all")
            QVERIFY(flash("0B02") == image());
#else
        QSKIP("no virtual unit in this build");
#endif
    }

    // dfu-util's own readings come while it writes, not once it has ended.
    void progress_while_writing() {
#ifdef HAVE_VIRTUAL_UNIT
        QVERIFY(prepare("vu:old:0A01"));
        QVERIFY(bench.helper({"set", "0A01", "timing=1"}).exit_code == 0);
        QProcess p;
        start(&p, {"--json", "upgrade", "--yes"});
        QByteArray out;
        // Polled while the program runs. Each call parses all the output so far and looks for a
        // download reading strictly between 0 and 100, since 0 and 100 could also be printed at
        // the ends of the write. A last line that is still incomplete is left for the next call.
        const auto within_the_write = [&] {
            out += p.readAllStandardOutput();
            QString error;
            QStringList readings;
            event_summary(out, &error, &readings);
            for (const QString& reading : readings) {
                const int percent = reading.section(' ', 1).toInt();
                if (reading.startsWith("Download ") && percent > 0 && percent < 100)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(within_the_write(), 60000);
        // These two checks confirm that the reading came in mid-write: the end of the write has
        // not been reported, and the flash does not yet equal the image.
        QVERIFY(!out.contains("\"written\""));
        QVERIFY(flash("0A01") != image());
        QVERIFY(p.waitForFinished(120000));
        out += p.readAllStandardOutput();
        QVERIFY2(p.exitCode() == 0, out + p.readAllStandardError());
        QVERIFY(flash("0A01") == image());
#else
        QSKIP("no virtual unit in this build");
#endif
    }

    // On a terminal the question comes once; the unit is judged again after the answer.
    void confirm_on_terminal_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("swap"); // another OTP record under the same serial meanwhile
        QTest::addColumn<int>("status");
        QTest::newRow("yes") << QByteArray("y\n") << false << 0;
        QTest::newRow("no") << QByteArray("n\n") << false << 11;
        // Byte 4 is Ctrl+D. At the start of a line the terminal turns it into an end of input,
        // which has to count as a no.
        QTest::newRow("end of input") << QByteArray("\x04") << false << 11;
        // The answer is yes, but the unit is no longer the one that was asked about, so the run
        // ends with 12 and writes nothing.
        QTest::newRow("unit swapped while asking") << QByteArray("yes\n") << true << 12;
    }

    void confirm_on_terminal() {
#ifdef HAVE_VIRTUAL_UNIT
        QFETCH(QByteArray, answer);
        QFETCH(bool, swap);
        QFETCH(int, status);
        QVERIFY(prepare("vu:old:0A01"));
        int master = -1, slave = -1;
        // A pseudo-terminal stands in for the user's. The program gets the slave end as its
        // standard input, and the test types the answer into the master end.
        QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        QProcess p;
        start(&p, {"upgrade"}, false, QString(), slave);
        ::close(slave);
        QByteArray err;
        // The question is awaited on standard error before anything is typed or swapped. Each poll
        // adds what has arrived since the last one.
        QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("[y/N]"), 60000);
        // The swap has to fall between the question and the answer. The new unit has the same
        // serial, type and flash and differs in its --tail value, so a comparison by serial alone
        // would not notice it.
        if (swap) {
            QCOMPARE(bench.helper({"remove", "0A01"}).exit_code, 0);
            QCOMPARE(bench
                         .helper({"create", "0A01", "--type", QString::number(desired_type()),
                                  "--tail", "0102030405060708", "--flash", bench.path("old.bin")})
                         .exit_code,
                     0);
        }
        QCOMPARE(::write(master, answer.constData(), size_t(answer.size())),
                 ssize_t(answer.size()));
        QVERIFY(p.waitForFinished(120000));
        ::close(master);
        err += p.readAllStandardError();
        QVERIFY2(p.exitCode() == status, err);
        QCOMPARE(err.count("[y/N]"), 1);
        // Only status 0 may change the flash. The swapped-in unit was created from old.bin too, so
        // the same comparison with the old image holds for it.
        QVERIFY(flash("0A01") == (status == 0 ? image() : old_image()));
#else
        QSKIP("no virtual unit in this build");
#endif
    }

    // The work ends first; a failed output or report then turns a good result into 18.
    void output_errors_data() {
        QTest::addColumn<bool>("stdout_full");
        QTest::addColumn<bool>("report_unwritable");
        QTest::newRow("standard output full") << true << false;
        QTest::newRow("report is a folder") << false << true;
    }

    void output_errors() {
#ifdef HAVE_VIRTUAL_UNIT
        QFETCH(bool, stdout_full);
        QFETCH(bool, report_unwritable);
        QVERIFY(prepare("vu:old:0A01"));
        const QString report = tmp.path() + "/report.jsonl";
        // The path may be taken by a file or by a folder, depending on what ran before. remove()
        // deals with a file and rmdir() with an empty folder; the call that does not fit has no
        // effect.
        QFile::remove(report);
        QDir().rmdir(report);
        if (report_unwritable)
            QVERIFY(QDir().mkdir(report));
        QProcess p;
        // On Linux every write to /dev/full fails as if the disk were full, so the program's
        // output is lost while its work can go on.
        if (stdout_full)
            p.setStandardOutputFile("/dev/full");
        start(&p, {"--json", "upgrade", "--yes", "--report", report});
        QVERIFY(p.waitForFinished(120000));
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(p.exitCode() == 18, err);
        QVERIFY(err.contains("The output could not be written"));
        // The failed output must not stop the upgrade: the unit holds the new image although the
        // status is 18.
        QVERIFY(flash("0A01") == image());
        // With a folder in the report's place there is no record to read. The folder is removed,
        // and the remaining checks apply to the other row alone.
        if (report_unwritable) {
            QVERIFY(QDir().rmdir(report));
            return;
        }
        // The record a line keeps, appended as one JSON line.
        const QList<QByteArray> lines = read_file(report).trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        const QJsonObject record = QJsonDocument::fromJson(lines.first()).object();
        QCOMPARE(record.value("serial").toString(), QString("0A01"));
        QVERIFY(!record.value("port").toString().isEmpty());
        QCOMPARE(record.value("verdict").toString(), QString("done"));
        // The record keeps the result of the upgrade, 0, while the process itself ended with 18
        // because its standard output failed.
        QCOMPARE(record.value("exit_status").toInt(), 0);
        QCOMPARE(record.value("image_sha256").toString(),
                 QString(QCryptographicHash::hash(image(), QCryptographicHash::Sha256).toHex()));
        QVERIFY(!record.value("program_version").toString().isEmpty());
        QVERIFY(!record.value("image_revision").toString().isEmpty());
        QVERIFY(
            QDateTime::fromString(record.value("time").toString(), Qt::ISODateWithMs).isValid());
        QVERIFY(record.value("duration_s").toDouble() > 0);
        const QStringList texts = record.value("texts").toVariant().toStringList();
        QVERIFY(texts.contains("Written."));
        QCOMPARE(texts.last(), record.value("message").toString());
#else
        QSKIP("no virtual unit in this build");
#endif
    }

    // A work directory that cannot be made is named as the cause, not the image.
    void start_up_failure_names_its_cause() {
        // A plain file where a folder is expected makes the creation of anything below it fail,
        // whatever rights the user has. Taking away write permission would not stop root.
        const QString not_a_folder = tmp.path() + "/plain-file";
        QFile file(not_a_folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QProcess p;
        QProcessEnvironment env = environment();
        env.insert("TMPDIR", not_a_folder);
        // The runtime, cache and home folders are closed off as well as TMPDIR, so none of them
        // can serve as another place for the work directory.
        env.remove("XDG_RUNTIME_DIR");
        env.insert("XDG_CACHE_HOME", not_a_folder);
        env.insert("HOME", not_a_folder);
        p.setProcessEnvironment(env);
        p.start(CLI_PROGRAM, {"--json", "info"});
        QVERIFY(p.waitForFinished(30000));
        // The last line of the output is taken as the result event, which carries the message for
        // the user.
        const QJsonObject result =
            QJsonDocument::fromJson(p.readAllStandardOutput().trimmed().split('\n').last())
                .object();
        QCOMPARE(p.exitCode(), 1);
        const QString message = result.value("message").toString();
        QVERIFY2(message.contains("the tool cannot work"), qPrintable(message));
        QVERIFY(!message.contains("information block"));
    }

    // --wait passes over the unit already attached; --each takes unit after unit, each once.
    void next_unit_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("records"); // serial and verdict of each
        // The unit 0A01 is attached from the start. --wait leaves it without a record and takes
        // only the new one, while --each handles it first and then the new one.
        QTest::newRow("--wait") << QStringList{"--wait"} << QStringList{"0B02 done"};
        QTest::newRow("--each") << QStringList{"--each"}
                                << QStringList{"0A01 already_current", "0B02 done"};
    }

    void next_unit() {
#ifdef HAVE_VIRTUAL_UNIT
        QFETCH(QStringList, args);
        QFETCH(QStringList, records);
        QVERIFY(prepare("vu:current:0A01"));
        QProcess p;
        start(&p, QStringList{"--json", "upgrade", "--yes"} + args);
        QByteArray out;
        const auto saw = [&](const QByteArray& text) {
            out += p.readAllStandardOutput();
            return out.contains(text);
        };
        // The second unit is plugged in only after the program says that it is waiting. Plugged in
        // earlier, it could count as already attached, and --wait would pass over it.
        QTRY_VERIFY_WITH_TIMEOUT(saw("Waiting for the next unit"), 60000);
        QCOMPARE(bench
                     .helper({"create", "0B02", "--type", QString::number(desired_type()),
                              "--flash", bench.path("old.bin")})
                     .exit_code,
                 0);
        QCOMPARE(
            bench.helper({"set", "0B02", "after_leave=return", "return_delay_ms=200"}).exit_code,
            0);
        if (args.contains("--each")) {
            // saw() is called here only to collect new output; the count after the comma decides.
            // Exactly two results are expected, one for each unit.
            QTRY_VERIFY_WITH_TIMEOUT((saw(""), out.count("\"event\":\"result\"") == 2), 120000);
            // The text has already appeared once, before the second unit came. Comparing the last
            // positions makes sure that the program is waiting again after the second result, so
            // the signal does not arrive in the middle of its work.
            QTRY_VERIFY_WITH_TIMEOUT(saw("Waiting for the next unit") &&
                                         out.lastIndexOf("Waiting for the next unit") >
                                             out.lastIndexOf("\"event\":\"result\""),
                                     60000);
            p.terminate();
        }
        QVERIFY(p.waitForFinished(120000));
        out += p.readAllStandardOutput();
        QVERIFY2(p.exitCode() == 0, out + p.readAllStandardError());
        QStringList got;
        for (const QByteArray& line : out.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("event").toString() == "result")
                got << o.value("serial").toString() + " " + o.value("verdict").toString();
        }
        // The records are compared unsorted, since the units are handled one after another and
        // their order is part of what is tested.
        QCOMPARE(got, records);
        QVERIFY(flash("0B02") == image());
#else
        QSKIP("no virtual unit in this build");
#endif
    }

    // A line's day: ten units plugged in one after another, each unplugged after its record.
    // Each gets one record of its own, and each is written.
    void each_over_ten_units() {
#ifdef HAVE_VIRTUAL_UNIT
        // This test starts with nothing attached, which prepare() does not offer, so it clears the
        // bench and writes old.bin itself.
        for (const QString& line : QString(bench.helper({"list"}).out).split('\n'))
            if (!line.isEmpty())
                bench.helper({"remove", line.section(' ', 0, 0)});
        const QString old_path = bench.write_file("old.bin", old_image());
        QProcess p;
        start(&p, {"--json", "upgrade", "--yes", "--each"});
        QByteArray out;
        const auto results = [&] {
            out += p.readAllStandardOutput();
            return out.count("\"event\":\"result\"");
        };
        QStringList serials;
        for (int i = 0; i < 10; ++i) {
            // The number is padded to two digits, which gives the serials 0D00 to 0D09.
            const QString serial = QString("0D%1").arg(i, 2, 10, QChar('0'));
            serials << serial;
            QCOMPARE(bench
                         .helper({"create", serial, "--type", QString::number(desired_type()),
                                  "--flash", old_path})
                         .exit_code,
                     0);
            QCOMPARE(bench.helper({"set", serial, "after_leave=return", "return_delay_ms=200"})
                         .exit_code,
                     0);
            // The count must be exactly i + 1. If a unit got a second record, for example on
            // coming back after its restart, the count would run ahead and the test would fail.
            QTRY_VERIFY2_WITH_TIMEOUT(results() == i + 1, qPrintable(serial), 120000);
            // The unit is detached and not removed, because its flash is still read after the
            // loop.
            QCOMPARE(bench.helper({"detach", serial}).exit_code, 0);
        }
        // Asks for ten results once more, so a late extra record is caught, and for a waiting
        // message after the last of them before the program is told to stop.
        QTRY_VERIFY_WITH_TIMEOUT(results() == 10 && out.lastIndexOf("Waiting for the next unit") >
                                                        out.lastIndexOf("\"event\":\"result\""),
                                 60000);
        p.terminate();
        QVERIFY(p.waitForFinished(60000));
        out += p.readAllStandardOutput();
        QVERIFY2(p.exitCode() == 0, out + p.readAllStandardError());
        QStringList got;
        for (const QByteArray& line : out.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("event").toString() == "result")
                got << o.value("serial").toString() + " " + o.value("verdict").toString();
        }
        QStringList expected;
        for (const QString& serial : serials) {
            expected << serial + " done";
            QVERIFY2(flash(serial) == image(), qPrintable(serial));
        }
        QCOMPARE(got, expected);
#else
        QSKIP("no virtual unit in this build");
#endif
    }

    // Every attached unit at once, each in a run of its own: one record each, in the report too.
    void all_units() {
#ifdef HAVE_VIRTUAL_UNIT
        QVERIFY(prepare("vu:old:0A01,old:0B02,current:0C03"));
        const QString report = tmp.path() + "/all.jsonl";
        QFile::remove(report);
        QProcess p;
        start(&p, {"--json", "upgrade", "--all", "--yes", "--report", report});
        QVERIFY(p.waitForFinished(120000));
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(p.exitCode() == 0, out + p.readAllStandardError());
        // The same reading serves standard output and the report file, whose lines carry the same
        // event, serial and verdict fields. Sorting is needed because the runs go on at the same
        // time and may end in any order.
        const auto records = [](const QByteArray& lines) {
            QStringList found;
            for (const QByteArray& line : lines.split('\n')) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                if (o.value("event").toString() == "result")
                    found << o.value("serial").toString() + " " + o.value("verdict").toString();
            }
            found.sort();
            return found;
        };
        const QStringList expected{"0A01 done", "0B02 done", "0C03 already_current"};
        QCOMPARE(records(out), expected);
        QCOMPARE(records(read_file(report)), expected);
        QVERIFY(flash("0A01") == image());
        QVERIFY(flash("0B02") == image());
#else
        QSKIP("no virtual unit in this build");
#endif
    }

    // With nothing attached, --wait keeps the program waiting, and a request to stop ends it with
    // 10. A run with --each that is stopped while waiting for its next unit ends with 0 instead.
    // The simulator is enough for this, so the test also runs in builds without virtual units.
    void interrupt_before_writing() {
        QVERIFY(prepare("sim:no_device"));
        QProcess p;
        start(&p, {"-s", "--json", "upgrade", "--yes", "--wait"});
        QByteArray out;
        // The quotes make this match the JSON value of the progress event and not the word in some
        // message. Once it is there, the program has begun to wait and the signal finds it in that
        // state.
        QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains("\"waiting\""), 60000);
        p.terminate();
        QVERIFY(p.waitForFinished(30000));
        out += p.readAllStandardOutput();
        QCOMPARE(p.exitCode(), 10);
        QString error;
        // The parentheses around the list are needed: the preprocessor would otherwise take its
        // comma as the start of another macro argument.
        QCOMPARE(event_summary(out, &error),
                 (QStringList{"progress=waiting", "result=interrupted"}));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliProgram)
#include "test_cli_program.moc"
