// The whole program in a child process, with a fault in its tool or its work directory: it
// keeps running, ends on the finish request and exits cleanly.
#include "dfu/command.h"
#include "files/work_dir_owner.h"
#include "program_under_fault.h"
#include "simulator/simulator.h"
#include "support/fake_tool.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace {

// Only a program that does not end runs this long.
constexpr int exit_wait_ms = 120000;

// What is known of one child run. The defaults describe a failure, so a field that was never
// filled cannot pass for success. When exited is false the child did not end in time or did not
// start.
struct ProgramRun {
    bool exited = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    // Standard output and error as one stream; while the program's checks run, its log
    // comes through the test library's output.
    QStringList log;

    QByteArray report() const {
        return ("exit code " + QString::number(code) + "\n" + log.join('\n')).toUtf8();
    }

    // Index of the first line at or after `from` that matches, or -1.
    qsizetype find(const QString& pattern, qsizetype from = 0) const {
        const QRegularExpression re(pattern);
        for (qsizetype i = std::max<qsizetype>(from, 0); i < log.size(); ++i) {
            if (re.match(log[i]).hasMatch()) {
                return i;
            }
        }
        return -1;
    }

    // Whether the lines appear in this order.
    bool in_order(const QStringList& patterns) const {
        qsizetype at = 0;
        for (const QString& pattern : patterns) {
            at = find(pattern, at);
            if (at < 0) {
                return false;
            }
            // The next search begins after the matched line, so one line cannot serve two
            // patterns: after a match at 4 it starts at 5. Other lines may come in between.
            ++at;
        }
        return true;
    }
};

// A process that is gone or has ended and waits to be reaped.
bool has_ended(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray line = stat.readAll();
    // The state letter follows the name in brackets. In "1234 (sleep) Z" the last bracket is at 11
    // and the letter at 13; searching from the end copes with a name that holds a bracket itself.
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// Log lines of an orderly end, in order. The entry about stopping must stay first, because the
// test that closes the window drops it with mid(1). The type before each message comes from the
// QT_MESSAGE_PATTERN that run() sets.
const QStringList shutdown = {
    "info: Trying to stop sm_A$",
    "info: app\\.exec\\(\\) returns:  0$",
    "info: Waiting 2 s before deleting objects$",
    "debug: SM_A: Waiting in dtor$",
};

} // namespace

// Each test starts this same executable again as a child, with FAULTS_SCENARIO set so that main()
// runs the program instead of the tests. The child's exit code, its log and the files it leaves in
// the shared directory are then judged here.
class TestFaultsProgram : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void hanging_tool_data();
    void hanging_tool();
    void work_directory_removed_while_running();
    void work_directory_place_data();
    void work_directory_place();
    void work_directory_of_a_killed_run_removed();

private:
    ProgramRun run(const QString& fault, const QStringList& environment = {},
                   int wait_ms = exit_wait_ms);
    QStringList work_dirs_left() const;
    QString tool_pid_file() const { return dir->filePath("tool.pid"); }
    qint64 tool_pid() const;

    // Replaced by init() before each test row; replacing it deletes the former directory with its
    // content.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestFaultsProgram::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Serves as the temporary path of the children, so work directories they leave behind can be
    // found in it.
    QVERIFY(QDir(dir->path()).mkdir("tmp"));
}

void TestFaultsProgram::cleanup() {
    // A program that had to be killed leaves its hanging tool behind.
    const qint64 tool = tool_pid();
    // A missing or unreadable file gives 0, and kill() with 0 would signal the whole process group
    // of the test.
    if (tool > 0 && !has_ended(tool)) {
        ::kill(pid_t(tool), SIGKILL);
    }
}

qint64 TestFaultsProgram::tool_pid() const {
    QFile file(tool_pid_file());
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

// Starts the child, waits for its end and gathers the result. A child that exceeds wait_ms is
// killed, and the caller learns of it through exited.
ProgramRun TestFaultsProgram::run(const QString& fault, const QStringList& environment,
                                  int wait_ms) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FAULTS_SCENARIO", fault);
    env.insert("FAULTS_DIR", dir->path());
    env.insert("TMPDIR", dir->filePath("tmp"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // The log patterns rely on this prefix, such as "info: " before a message.
    env.insert("QT_MESSAGE_PATTERN", "%{type}: %{message}");
    for (const QString& item : environment) {
        // Later entries replace earlier ones, so a caller can give another TMPDIR. The first
        // equals sign splits name and value: "A=b=c" sets A to "b=c".
        env.insert(item.section('=', 0, 0), item.section('=', 1));
    }

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    ProgramRun result;
    result.exited = child.waitForFinished(wait_ms);
    if (!result.exited) {
        child.kill();
        // The second wait lets the killed process be reaped before its status and output are read.
        child.waitForFinished();
    }
    result.status = child.exitStatus();
    result.code = child.exitCode();
    result.log = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
    return result;
}

QStringList TestFaultsProgram::work_dirs_left() const {
    return QDir(dir->filePath("tmp")).entryList({"upgrade_*"}, QDir::AllEntries | QDir::Hidden);
}

void TestFaultsProgram::hanging_tool_data() {
    QTest::addColumn<QString>("finish");
    QTest::newRow("finish request") << "escape";
    QTest::newRow("window closed") << "close";
}

// A runner that refuses a bare program name is the one whose listings and reads a stop ends;
// with an older runner a hanging listing holds the worker, and no thread is killed any more.
bool runner_stops_hanging_runs() {
    // Probes the runner with a bare name and no path. A runner that looks the name up runs "true"
    // and gets 0; one that refuses it returns another status. The version entry and the path are
    // shared state and are put back before the answer.
    const QString saved_path = DFU::Command::path;
    const DFU::Command saved = DFU::commands[DFU::CmdID::version];
    DFU::Command::path.clear();
    DFU::commands[DFU::CmdID::version] = DFU::Command{QStringLiteral("true"), {}};
    const int status = DFU::run_command(DFU::CmdID::version, {}, 10000).status;
    DFU::commands[DFU::CmdID::version] = saved;
    DFU::Command::path = saved_path;
    return status != 0;
}

void TestFaultsProgram::hanging_tool() {
    QFETCH(QString, finish);
    if (!runner_stops_hanging_runs()) {
        QSKIP("needs the runner that a stop request ends");
    }
    // A stop ends the hanging listing: prompt, whichever way the program is asked to end.
    const int wait_ms = 20000;
    const QByteArray pid = tool_pid_file().toUtf8();
    // The number is written to a second file that is then renamed, so a reader never finds the
    // file empty or half written. The exec keeps the process number, so the file names the sleep
    // itself.
    QVERIFY(write_fake_tool(dir->filePath("hanging-list"), "echo $$ > '" + pid + ".new' && mv '" +
                                                               pid + ".new' '" + pid +
                                                               "'\nexec sleep 1000\n"));

    const ProgramRun program = run("hanging_listing", {"FAULTS_FINISH=" + finish}, wait_ms);
    QVERIFY2(program.exited, program.report());
    QCOMPARE(program.status, QProcess::NormalExit);
    QVERIFY2(program.code == 0, program.report());
    QVERIFY2(program.find("Oops, SM_A not dead yet") < 0, program.report());
    if (finish == "escape") {
        QVERIFY2(program.in_order(shutdown), program.report());
    } else {
        QVERIFY2(program.in_order(shutdown.mid(1)), program.report());
    }
    QCOMPARE(work_dirs_left(), QStringList());
    // Needed before the next check: has_ended(0) would be true, since /proc has no process 0.
    QVERIFY(tool_pid() > 0);
    QVERIFY2(has_ended(tool_pid()), "the hanging tool outlived the program");
}

void TestFaultsProgram::work_directory_removed_while_running() {
    // The setup run and the program must get the same state directory, or the program would not
    // see the prepared unit.
    const QString state = dir->filePath("sim");
    QProcess setup;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DFU_SIMULATOR_STATE_DIR", state);
    setup.setProcessEnvironment(env);
    setup.start(simulator::dfu_util_path("dfu-util_simulator.sh"),
                {"--dfu-util-command", "setup_prepared_config", "old_revision"});
    QVERIFY(setup.waitForFinished(30000));
    QCOMPARE(setup.exitCode(), 0);

    const ProgramRun program = run("work_dir_removed", {"DFU_SIMULATOR_STATE_DIR=" + state});
    QVERIFY2(program.exited, program.report());
    QCOMPARE(program.status, QProcess::NormalExit);
    QVERIFY2(program.code == 0, program.report());

    // Every run after the removal fails to start; the worker still stops at its next check.
    const QString failed_run = "info: Exit with -1 from \".*/upgrade_[^/]+/dfu-util\"";
    // Three entries of the same pattern ask for three separate failed runs between the removal and
    // the shutdown.
    QVERIFY2(program.in_order(
                 QStringList{"info: Work directory removed$", failed_run, failed_run, failed_run} +
                 shutdown),
             program.report());
    QVERIFY2(program.find("Oops, SM_A not dead yet") < 0, program.report());
    QCOMPARE(work_dirs_left(), QStringList());
}

void TestFaultsProgram::work_directory_place_data() {
    QTest::addColumn<QString>("mount_options"); // empty: a regular file as the temporary path
    QTest::addColumn<QString>("expect");
    QTest::addColumn<QString>("note"); // why the temporary path was passed over
    QTest::newRow("temporary path is a file") << ""
                                              << "runtime"
                                              << "cannot use .*/file \\(.*\\)";
    QTest::newRow("temporary path read-only") << "ro,size=16m"
                                              << "runtime"
                                              << "cannot use .*/tmp \\(.*\\)";
    QTest::newRow("temporary path mounted noexec") << "noexec,size=4m"
                                                   << "runtime"
                                                   << ".*/tmp does not allow running programs";
    QTest::newRow("temporary path full") << "size=16k"
                                         << "runtime"
                                         << ".*/tmp has only 16 KiB free";
    QTest::newRow("no place at all") << ""
                                     << "unusable"
                                     << "";
}

void TestFaultsProgram::work_directory_place() {
    QFETCH(QString, mount_options);
    QFETCH(QString, expect);
    QFETCH(QString, note);
    const bool mounted = !mount_options.isEmpty();
    const bool usable = expect == "runtime";
    QVERIFY(QDir(dir->path()).mkdir("runtime"));
    QString tmp = dir->filePath("file");
    if (mounted) {
        tmp = dir->filePath("tmp");
        // Mounting needs rights that an ordinary user lacks, so the row is skipped when it fails.
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", mount_options, "tmpfs", tmp}) != 0) {
            QSKIP("a small file system cannot be mounted here");
        }
    } else {
        QFile file(tmp);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Without a place: the runtime and cache folders are files too.
    const QString runtime = usable ? dir->filePath("runtime") : tmp;
    const ProgramRun program =
        run("work_dir_place", {"TMPDIR=" + tmp, "XDG_RUNTIME_DIR=" + runtime,
                               "XDG_CACHE_HOME=" + (usable ? dir->filePath("cache") : tmp),
                               "FAULTS_EXPECT=" + expect});
    // Read before unmounting, which brings back the bare directory below and would hide what was
    // left. The unmounting itself comes before the checks, as a failed check leaves the function
    // and the mount would stay.
    const QStringList left_in_tmp = mounted ? work_dirs_left() : QStringList();
    if (mounted) {
        QProcess::execute("umount", {tmp});
    }
    QVERIFY2(program.exited, program.report());
    QVERIFY2(program.code == 0, program.report());
    if (usable) {
        // The note is part of the pattern, so the log must give the reason for passing over the
        // temporary path as well as the new place.
        QVERIFY2(program.find("info: Work directory .*/runtime/upgrade_.* chosen: " + note) >= 0,
                 program.report());
        QVERIFY2(program.find("Result of execution test: status was ok") >= 0, program.report());
    } else {
        QVERIFY2(program.find("warning: The tool cannot work: ") >= 0, program.report());
        // No tool of any name was started.
        QVERIFY2(program.find("^info: Start ") < 0, program.report());
    }
    QCOMPARE(left_in_tmp, QStringList());
    // Holds in both cases: the chosen directory is removed at the end, and with no usable place
    // nothing was put here.
    QCOMPARE(QDir(dir->filePath("runtime")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());
}

// SIGKILL leaves the work directory behind; the next start removes it and says so.
void TestFaultsProgram::work_directory_of_a_killed_run_removed() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FAULTS_SCENARIO", "killed_while_running");
    env.insert("FAULTS_DIR", dir->path());
    env.insert("TMPDIR", dir->filePath("tmp"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // run() waits for the end of its child, so this one is started by hand to get its process
    // number and kill it midway.
    QProcess killed;
    killed.setProcessEnvironment(env);
    killed.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    killed.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(killed.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir->filePath("running")), 30000);
    QCOMPARE(work_dirs_left().size(), 1);
    const QString left = dir->filePath("tmp/" + work_dirs_left().value(0));
    ::kill(pid_t(killed.processId()), SIGKILL);
    QVERIFY(killed.waitForFinished());
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
    QVERIFY(QFileInfo(left).isDir());

    // Uses the same temporary path, so this start meets the directory left behind. Without
    // FAULTS_EXPECT the checks of the place are skipped.
    const ProgramRun program = run("work_dir_place");
    QVERIFY2(program.exited && program.code == 0, program.report());
    QVERIFY2(program.find("info: Removed the work directory of an ended run: " +
                          QRegularExpression::escape(left) + "$") >= 0,
             program.report());
    QVERIFY(!QFileInfo::exists(left));
    QCOMPARE(work_dirs_left(), QStringList());
}

int main(int argc, char** argv) {
    // Decided before a QCoreApplication is made: the child builds a QApplication of its own, and a
    // process may hold one application object at a time.
    const QByteArray fault = qgetenv("FAULTS_SCENARIO");
    if (!fault.isEmpty()) {
        return run_program_under_fault(fault);
    }
    QCoreApplication app(argc, argv);
    TestFaultsProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_faults_program.moc"
