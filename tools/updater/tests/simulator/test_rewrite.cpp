// Pointing the command table at the simulator script.

#include "dfu/command.h"
#include "simulator/simulator.h"

#include "support/unit_records.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

// Lets a CmdID be stored in a test data column and fetched back.
Q_DECLARE_METATYPE(DFU::CmdID)

namespace {

const QString script = QStringLiteral(SIMULATOR_SCRIPT);

} // namespace

// Tests rewrite the global DFU::commands table, and cleanup() puts back the copy taken in
// initTestCase(), so each rewrite starts from the same entries.
class TestRewrite : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void dfu_util_path();
    void rewrite_data();
    void rewrite();
    void script_runs_without_fast_progress();
    void failed_config_is_reported();

private:
    QTemporaryDir state;
    QMap<DFU::CmdID, DFU::Command> original;
};

void TestRewrite::initTestCase() {
    QVERIFY(state.isValid());
    // Set before any test can start the script, and placed inside the temporary directory so that
    // its state goes away with the test object.
    qputenv("DFU_SIMULATOR_STATE_DIR", QDir(state.path()).filePath("unit").toLocal8Bit());
    // Has to be copied before the first rewrite, as both cleanup() and the expected arguments rely
    // on it.
    original = DFU::commands;
    QVERIFY(!simulator::use);
    QVERIFY(QFileInfo(script).isExecutable());
}

void TestRewrite::cleanup() {
    DFU::commands = original;
}

void TestRewrite::dfu_util_path() {
    QCOMPARE(simulator::dfu_util_path("x"), QStringLiteral(UPDATER_SIMULATOR_DIR "/x"));
    QVERIFY(QDir::isAbsolutePath(simulator::dfu_util_path("x")));
    // Ties the path function to the script path that the build passes in as a macro.
    QCOMPARE(simulator::dfu_util_path("dfu-util_simulator.sh"), script);
}

// Each command keeps its arguments from the table captured before the rewrite, after the
// script's own: the command name it answers as, and the fast-progress switch when asked for.
void TestRewrite::rewrite_data() {
    QTest::addColumn<DFU::CmdID>("id");
    QTest::addColumn<bool>("fast");
    QTest::addColumn<QString>("script_command");

    const struct {
        const char* name;
        DFU::CmdID id;
        const char* script_command;
    } rows[] = {
        {"version", DFU::CmdID::version, "version"},
        {"list", DFU::CmdID::list, "list"},
        {"upload_OTP", DFU::CmdID::upload_OTP, "upload_OTP"},
        // The script reads the information block as part of the flash.
        {"upload_FW_info", DFU::CmdID::upload_FW_info, "upload_FW"},
        {"upload_FW", DFU::CmdID::upload_FW, "upload_FW"},
        {"download_FW", DFU::CmdID::download_FW, "download_FW"},
        {"setup_prepared_config", DFU::CmdID::setup_prepared_config, "setup_prepared_config"},
    };
    // Two rows per command, without and with fast progress: 7 commands give 14 rows.
    for (const auto& row : rows) {
        QTest::newRow(row.name) << row.id << false << QString(row.script_command);
        QTest::addRow("%s, fast progress", row.name)
            << row.id << true << QString(row.script_command);
    }
}

void TestRewrite::rewrite() {
    QFETCH(DFU::CmdID, id);
    QFETCH(bool, fast);
    QFETCH(QString, script_command);

    simulator::setup_for_simulated_dfu_util(simulator::Setup(fast ? 1 : 0));

    // For upload_FW_info with fast progress this gives --dfu-util-command upload_FW
    // --fast-progress, followed by the original arguments.
    QStringList expected{"--dfu-util-command", script_command};
    if (fast)
        expected << "--fast-progress";
    expected += original[id].arguments;

    // A rewrite may change entries but must not add or drop commands.
    QCOMPARE(DFU::commands.keys(), original.keys());
    QCOMPARE(DFU::commands[id].program, script);
    QCOMPARE(DFU::commands[id].arguments, expected);
    QVERIFY(DFU::Command::path.isEmpty());
}

// Goes beyond comparing the table: it starts the script through the rewritten entries and checks
// its exit codes and output.
void TestRewrite::script_runs_without_fast_progress() {
    simulator::setup_for_simulated_dfu_util(0);

    QCOMPARE(simulator::sim_setup_prepared_config("old_revision"), 0);
    const DFU::CommandResult version = DFU::run_command(DFU::CmdID::version, {});
    QCOMPARE(version.status, 0);
    QCOMPARE(version.output, unit_records::banner_0_9);
    const DFU::CommandResult list = DFU::run_command(DFU::CmdID::list, {});
    QCOMPARE(list.status, 0);
    // The leading newline counts only entries that begin a line.
    QCOMPARE(list.output.count(QStringLiteral("\nFound DFU: [0483:df11] ver=2200")), 4);
}

void TestRewrite::failed_config_is_reported() {
    simulator::setup_for_simulated_dfu_util(simulator::Setup(1));

    // Must come before the call that logs. The text has to match exactly, including the two spaces
    // before the quoted name, and the test fails if the message never arrives.
    QTest::ignoreMessage(QtInfoMsg,
                         "Failed to setup simulation config  \"no_such_config\" with code 64");
    // The script's exit code is handed back unchanged, the same 64 as in the message.
    QCOMPARE(simulator::sim_setup_prepared_config("no_such_config"), 64);
}

// A QCoreApplication is enough here, so the test runs without a display.
QTEST_GUILESS_MAIN(TestRewrite)

#include "test_rewrite.moc"
