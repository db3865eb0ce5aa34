// dfu-util itself, unchanged, against the virtual unit: the program's command lines, the
// unit's memories as seen through them, and the faults tests can switch on.
#include "unit_bench.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <memory>

// QSKIP returns from the function it stands in, so the macro belongs in the body of a test
// function; in a helper it would leave just the helper and the test would run on. The argument
// must be a QString, and it is evaluated more than once. An empty path is reported as "(none)".
#define SKIP_UNLESS_RUNNABLE(program)                                                              \
    if (!UnitBench::runnable(program))                                                             \
    QSKIP(qPrintable("not available: " + (program.isEmpty() ? QString("(none)") : program)))

namespace {

// The unit used by default. The trace check in open_during_slow_read_back() spells this serial out
// in its pattern, and listing() relies on it sorting after "0012ABCDEF99", so a change here has to
// be made there too.
const QString serial = "3276368A3036";
// Start of the internal flash, kept as text because it is joined with ":size", ":leave" or
// ":unprotect:force" to form the argument of -s. An offset in the test images plus this address
// gives the address in the unit.
const QString flash_at = "0x08000000";
// Four sectors of 16 KiB and one of 64 KiB come before it: 65536 + 65536 = 131072 = 0x20000. The
// sector is as long as its own offset, so it ends at 2 * sector5, which the tests use as the first
// byte after it.
constexpr int sector5 = 0x20000; // offset of the first 128 KiB sector

// Table for the tests that vary nothing but the program: one row per known dfu-util, named by its
// label. A path may be one that cannot run here; the row is still added, and the test skips itself
// when it reaches it.
void tool_rows() {
    QTest::addColumn<QString>("tool");
    for (const auto& [label, path] : UnitBench::tools())
        QTest::newRow(qPrintable(label)) << path;
}

// The size after the address bounds the read, so the file is expected to end exactly there. The
// alt setting picks the memory: "0" is the flash, "2" the OTP area.
QStringList upload_args(const QString& address_and_size, const QString& alt, const QString& file) {
    return {"-d", "0483", "-a", alt, "-s", address_and_size, "-U", file};
}

// No size is given, since the file's length decides how much is written. Because of ":leave" the
// unit quits DFU mode after a complete write, so a test that wants to talk to it again has to
// attach it or wait for its return first.
QStringList download_args(const QString& file) {
    return {"-d", "0483", "-a", "0", "-s", flash_at + ":leave", "-D", file};
}

} // namespace

// Qt Test runs init(), one row of one test, then cleanup(), so each row works on a bench and units
// of its own. A function ending in _data fills the table for the test of the same name. Tests
// create a unit, switch on faults, run dfu-util, then compare its exit code, the listing and the
// memories. The bench's flash() and otp() also work while the unit is not listed, so a result can
// be checked after it has left.
class TestVirtualUnitDfuUtil : public QObject {
    Q_OBJECT

    std::unique_ptr<UnitBench> bench;

    // Makes a unit through the bench's helper program, with the options placed after the serial. A
    // failed check returns from this function alone: the calling test is marked as failed but
    // carries on with its next line.
    void create(const QString& serial_number, const QStringList& options) {
        const ToolRun r = bench->helper(QStringList{"create", serial_number} + options);
        QVERIFY2(r.exit_code == 0, r.err.constData());
    }
    // For helper commands that have to succeed. Where a test expects a failure or needs the
    // output, it calls bench->helper() itself.
    void helper(const QStringList& args) {
        const ToolRun r = bench->helper(args);
        QVERIFY2(r.exit_code == 0, r.err.constData());
    }
    // Counts listing lines, not units: a unit in DFU mode gives four, one for each alt setting.
    // Hence 4 stands for one reachable unit and 0 for none. The exit code is not looked at.
    int listed(const QString& tool) const {
        return UnitBench::found_lines(bench->dfu_util(tool, {"-d", "0483", "-l"}).out).size();
    }

private slots:
    // Runs before every row. If the check fails, Qt Test does not enter the test function, so the
    // tests may use bench without testing it for null.
    void init() {
        bench = std::make_unique<UnitBench>();
        QVERIFY(bench->ok());
    }
    // Runs after a failed or skipped row as well, so no unit, fault setting or file is carried
    // over into the next one.
    void cleanup() { bench.reset(); }

    void listing_data() { tool_rows(); }
    void listing() {
        QFETCH(QString, tool);
        SKIP_UNLESS_RUNNABLE(tool);
        // Three units are created but the last one is detached, so two of them answer: 2 * 4 alt
        // settings = 8 lines.
        create(serial, {"--type", "36"});
        create("0012ABCDEF99", {"--blank-otp"});
        create("FFFF00001111", {"--detached"});

        const ToolRun r = bench->dfu_util(tool, {"-d", "0483", "-l"});
        QCOMPARE(r.exit_code, 0);
        const QStringList lines = UnitBench::found_lines(r.out);
        QCOMPARE(lines.size(), 8);

        // Captures the path, the alt setting, the name and the serial, in that order. The device
        // number is matched but not compared, as no test fixes its value. The raw strings need
        // their "re" delimiter because the pattern itself contains a parenthesis followed by a
        // quote, which would end a plain raw string.
        const QRegularExpression re(
            R"re(^Found DFU: \[0483:df11\] ver=2200, devnum=\d+, cfg=1, intf=0, )re"
            R"re(path="([0-9.-]+)", alt=(\d), name="(.*)", serial="([0-9a-fA-F]+)"$)re");
        // Keyed by serial, then by alt setting. A repeated line would overwrite an entry and leave
        // another one missing, so comparing the whole maps below also finds duplicates among the
        // eight lines.
        QMap<QString, QMap<int, QString>> names;
        QMap<QString, QString> paths;
        for (const QString& line : lines) {
            const auto m = re.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            names[m.captured(4)][m.captured(2).toInt()] = m.captured(3);
            paths[m.captured(4)] = m.captured(1);
        }
        // The names are compared letter by letter, spaces included, because dfu-util works out the
        // sector layout from them. The flash entry reads as 4 * 16 + 1 * 64 + 7 * 128 = 1024 KiB,
        // the layout behind all sector arithmetic in these tests.
        const QMap<int, QString> alts = {
            {0, "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg"},
            {1, "@Option Bytes  /0x1FFFC000/01*016 e"},
            {2, "@OTP Memory /0x1FFF7800/01*512 e,01*016 e"},
            {3, "@Device Feature/0xFFFF0000/01*004 e"},
        };
        // QMap returns its keys sorted, so the unit created second comes first here. The port
        // paths below follow the order of creation instead.
        QCOMPARE(names.keys(), QStringList({"0012ABCDEF99", serial}));
        QCOMPARE(names[serial], alts);
        QCOMPARE(names["0012ABCDEF99"], alts);
        QCOMPARE(paths[serial], QString("1-1"));
        QCOMPARE(paths["0012ABCDEF99"], QString("1-2"));
    }

    // The type is the fifth byte of the 16-byte record: decimal 36 becomes 0x24, and 0x2b shows
    // that the option takes hexadecimal too. The tail fills the last eight bytes and is zero by
    // default. A blank unit reads as 0xFF throughout, the erased state.
    void upload_otp_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("record");
        for (const auto& [label, path] : UnitBench::tools()) {
            QTest::newRow(qPrintable(label + " record"))
                << path << QStringList{"--type", "36", "--tail", "0102030405060708"}
                << QByteArray::fromHex("1147230124ffffff0102030405060708");
            QTest::newRow(qPrintable(label + " record with default tail"))
                << path << QStringList{"--type", "0x2b"}
                << QByteArray::fromHex("114723012bffffff0000000000000000");
            QTest::newRow(qPrintable(label + " blank"))
                << path << QStringList{"--blank-otp"} << QByteArray(16, char(0xFF));
        }
    }
    void upload_otp() {
        QFETCH(QString, tool);
        QFETCH(QStringList, options);
        QFETCH(QByteArray, record);
        SKIP_UNLESS_RUNNABLE(tool);
        create(serial, options);
        const QString file = bench->path("uploaded_OTP.bin");
        const ToolRun r = bench->dfu_util(tool, upload_args("0x1FFF7800:512", "2", file));
        QVERIFY2(r.exit_code == 0, r.all().constData());
        // Just the first of the 32 record slots is in use: 16 bytes of record and 496 erased bytes
        // make up the 512 that were requested.
        QCOMPARE(UnitBench::read_file(file), record + QByteArray(496, char(0xFF)));
    }

    // The sizes cover whole blocks, a partial last block and the minimum. With blocks of 2048
    // bytes, 300001 is 146 full blocks and 993 bytes more, and the read ends beyond 0x40000, in
    // the second of the 128 KiB sectors.
    void upload_flash_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<int>("size");
        for (const auto& [label, path] : UnitBench::tools()) {
            QTest::newRow(qPrintable(label + " information block")) << path << 2048;
            QTest::newRow(qPrintable(label + " odd size across sectors")) << path << 300001;
            QTest::newRow(qPrintable(label + " one byte")) << path << 1;
        }
    }
    void upload_flash() {
        QFETCH(QString, tool);
        QFETCH(int, size);
        SKIP_UNLESS_RUNNABLE(tool);
        // The flash holds the full 300001 bytes in each row, so for the smaller sizes the
        // comparison also shows that the upload stops at the requested length although more data
        // follows.
        const QByteArray image = UnitBench::pattern(300001, 1);
        create(serial, {"--type", "36", "--flash", bench->write_file("image.bin", image)});
        const QString file = bench->path("uploaded.bin");
        const ToolRun r =
            bench->dfu_util(tool, upload_args(flash_at + ":" + QString::number(size), "0", file));
        QVERIFY2(r.exit_code == 0, r.all().constData());
        QCOMPARE(UnitBench::read_file(file), image.left(size));
    }

    // Only the sectors the image touches are erased; the unit then leaves DFU mode.
    void download_and_leave_data() { tool_rows(); }
    void download_and_leave() {
        QFETCH(QString, tool);
        SKIP_UNLESS_RUNNABLE(tool);
        // The old content has to reach past the sectors the image touches, and the two patterns
        // have different seeds; otherwise erased, kept and newly written bytes could not be told
        // apart.
        const QByteArray old = UnitBench::pattern(600000, 7);
        const QByteArray image = UnitBench::pattern(140000, 9);
        create(serial, {"--type", "36", "--flash", bench->write_file("old.bin", old)});

        const QString file = bench->write_file("desired_FW.bin", image);
        const ToolRun r = bench->dfu_util(tool, download_args(file));
        QVERIFY2(r.exit_code == 0, r.all().constData());
        QCOMPARE(listed(tool), 0);

        // The 140000-byte image ends inside the sector at 0x20000. That sector is erased as a
        // whole, so 262144 - 140000 = 122144 bytes of 0xFF follow the image, and from 262144 on
        // the old content must still be there.
        const QByteArray flash = bench->flash(serial, old.size());
        QCOMPARE(flash.left(image.size()), image);
        QCOMPARE(flash.mid(image.size(), 2 * sector5 - image.size()),
                 QByteArray(2 * sector5 - image.size(), char(0xFF)));
        QCOMPARE(flash.mid(2 * sector5), old.mid(2 * sector5));

        // The unit left DFU mode after the write, so it has to be attached again before dfu-util
        // can read it back.
        helper({"attach", serial});
        const QString back = bench->path("uploaded_FW.bin");
        const ToolRun u = bench->dfu_util(
            tool, upload_args(flash_at + ":" + QString::number(image.size()), "0", back));
        QVERIFY2(u.exit_code == 0, u.all().constData());
        QCOMPARE(UnitBench::read_file(back), image);
    }

    void returns_after_leave_data() { tool_rows(); }
    void returns_after_leave() {
        QFETCH(QString, tool);
        SKIP_UNLESS_RUNNABLE(tool);
        create(serial, {"--type", "36"});
        // The delay has to outlast the first listing after the download, which expects the unit to
        // be gone. With a shorter one it might already be back by then. The second listing is
        // repeated until the four lines appear.
        helper({"set", serial, "after_leave=return", "return_delay_ms=2000"});
        const ToolRun r = bench->dfu_util(
            tool, download_args(bench->write_file("fw.bin", UnitBench::pattern(5000, 2))));
        QVERIFY2(r.exit_code == 0, r.all().constData());
        QCOMPARE(listed(tool), 0);
        QTRY_COMPARE_WITH_TIMEOUT(listed(tool), 4, 20000);
    }

    void refuse_open_data() { tool_rows(); }
    void refuse_open() {
        QFETCH(QString, tool);
        SKIP_UNLESS_RUNNABLE(tool);
        create(serial, {"--type", "36"});
        helper({"set", serial, "refuse_open=1"});

        // A unit that cannot be opened is not an error for a listing: dfu-util exits with 0,
        // prints no line for it and complains on the error output. An empty listing alone
        // therefore does not prove that nothing is plugged in.
        const ToolRun list = bench->dfu_util(tool, {"-d", "0483", "-l"});
        QCOMPARE(list.exit_code, 0);
        QCOMPARE(UnitBench::found_lines(list.out).size(), 0);
        QVERIFY(list.err.contains("Cannot open DFU device"));

        const QString file = bench->path("otp.bin");
        // The failed upload must not leave a file behind, not even an empty one, since that could
        // be taken for a read-back.
        QVERIFY(bench->dfu_util(tool, upload_args("0x1FFF7800:512", "2", file)).exit_code != 0);
        QVERIFY(!QFile::exists(file));

        // Clearing the fault is enough here; the unit was never detached and needs no new attach.
        helper({"clear-faults", serial});
        QCOMPARE(listed(tool), 4);
    }

    // The cable is pulled after three blocks; the next download starts from scratch.
    void cable_pulled_data() { tool_rows(); }
    void cable_pulled() {
        QFETCH(QString, tool);
        SKIP_UNLESS_RUNNABLE(tool);
        const QByteArray image = UnitBench::pattern(20000, 3);
        create(serial, {"--type", "36", "--flash",
                        bench->write_file("old.bin", UnitBench::pattern(40000, 4))});
        helper({"set", serial, "detach_after_blocks=3"});
        const QString file = bench->write_file("fw.bin", image);

        QVERIFY(bench->dfu_util(tool, download_args(file)).exit_code != 0);
        QCOMPARE(listed(tool), 0);

        helper({"attach", serial});
        // Three blocks of 2048 bytes arrived, so 6144 bytes hold the new image. The sector had
        // been erased before the first block, so the remaining 16384 - 6144 = 10240 bytes of it
        // are 0xFF and no longer the old content.
        const QByteArray flash = bench->flash(serial, image.size());
        QCOMPARE(flash.left(3 * 2048), image.left(3 * 2048));
        QCOMPARE(flash.mid(3 * 2048, 16384 - 3 * 2048), QByteArray(16384 - 3 * 2048, char(0xFF)));

        // The setting is not cleared, yet this run sends ten blocks and succeeds: the cut after
        // three blocks happens once, not at each download.
        const ToolRun again = bench->dfu_util(tool, download_args(file));
        QVERIFY2(again.exit_code == 0, again.all().constData());
        QCOMPARE(bench->flash(serial, image.size()), image);
    }

    // intact_from is the offset from which the old content must have survived. If all erases fail,
    // that is the whole flash; if just the sector at 0x08020000 fails, the ones before it may
    // already be erased, so the comparison starts at 0x20000.
    void erase_fails_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("intact_from");
        for (const auto& [label, path] : UnitBench::tools()) {
            QTest::newRow(qPrintable(label + " every sector")) << path << "all" << 0;
            QTest::newRow(qPrintable(label + " sector 5")) << path << "0x08020000" << sector5;
        }
    }
    void erase_fails() {
        QFETCH(QString, tool);
        QFETCH(QString, setting);
        QFETCH(int, intact_from);
        SKIP_UNLESS_RUNNABLE(tool);
        // Both sizes have to go beyond 131072: the 150000-byte image so that sector 5 is erased at
        // all, and the 200000 old bytes so that 68928 of them lie there to be compared.
        const QByteArray old = UnitBench::pattern(200000, 5);
        create(serial, {"--type", "36", "--flash", bench->write_file("old.bin", old)});
        helper({"set", serial, "fail_erase=" + setting});

        const ToolRun r = bench->dfu_util(
            tool, download_args(bench->write_file("fw.bin", UnitBench::pattern(150000, 6))));
        QVERIFY(r.exit_code != 0);
        QVERIFY2(r.all().contains("ERASE_PAGE not correctly executed"), r.all().constData());
        QCOMPARE(bench->flash(serial, old.size()).mid(intact_from), old.mid(intact_from));
        // A failed erase does not end DFU mode, so the unit can be tried again without being
        // attached first.
        QCOMPARE(listed(tool), 4);
    }

    // "answered" is the number of GETSTATUS requests the unit still answers before it stalls: 0
    // fails the first one, 20 lets the download begin and breaks it on the way.
    void getstatus_stalls_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<int>("answered");
        for (const auto& [label, path] : UnitBench::tools()) {
            QTest::newRow(qPrintable(label + " from the start")) << path << 0;
            QTest::newRow(qPrintable(label + " during the download")) << path << 20;
        }
    }
    void getstatus_stalls() {
        QFETCH(QString, tool);
        QFETCH(int, answered);
        SKIP_UNLESS_RUNNABLE(tool);
        create(serial, {"--type", "36"});
        helper({"set", serial, "stall_getstatus=" + QString::number(answered)});
        // 60000 bytes take 30 blocks and four erased sectors, which gives enough status requests
        // for the stall after 20 to fall within the run.
        const QString file = bench->write_file("fw.bin", UnitBench::pattern(60000, 8));
        QVERIFY(bench->dfu_util(tool, download_args(file)).exit_code != 0);
        // The stall is still switched on at this point, and the listing shows the unit all the
        // same. Being listed does not mean that a download will work.
        QCOMPARE(listed(tool), 4);

        helper({"clear-faults", serial});
        const ToolRun r = bench->dfu_util(tool, download_args(file));
        QVERIFY2(r.exit_code == 0, r.all().constData());
    }

    void corrupt_read_back_data() { tool_rows(); }
    void corrupt_read_back() {
        QFETCH(QString, tool);
        SKIP_UNLESS_RUNNABLE(tool);
        const QByteArray image = UnitBench::pattern(4096, 11);
        create(serial, {"--type", "36", "--flash", bench->write_file("image.bin", image)});
        // Address 0x08000010 is offset 16 of the flash. The lowest bit of that byte is flipped on
        // its way out, which is what the expected data below reproduces.
        helper({"set", serial, "corrupt_read=0x08000010"});

        const QString file = bench->path("uploaded.bin");
        const ToolRun r = bench->dfu_util(tool, upload_args(flash_at + ":2048", "0", file));
        QVERIFY2(r.exit_code == 0, r.all().constData());
        QByteArray expected = image.left(2048);
        expected[16] = char(expected[16] ^ 0x01);
        QCOMPARE(UnitBench::read_file(file), expected);
        // Read through the bench, the flash is unchanged: the fault lies in the transfer, not in
        // the stored data. A read-back that differs therefore need not mean a bad write.
        QCOMPARE(bench->flash(serial, image.size()), image);
    }

    // OTP cells are never erased: a record can be added, never changed.
    void otp_programming_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QByteArray>("otp");
        // The record that a unit of type 36 gets by default, so this is what the OTP area holds
        // before each run. The test does not write it itself.
        const QByteArray first = QByteArray::fromHex("1147230124ffffff0000000000000000");
        const QByteArray second = QByteArray::fromHex("114723012bffffff0000000000000000");
        for (const auto& [label, path] : UnitBench::tools()) {
            // Address 0x1FFF7810 is 16 bytes into the area, the first free slot. Those cells are
            // still 0xFF, so any record can be written there.
            QTest::newRow(qPrintable(label + " second record"))
                << path << false << "0x1FFF7810" << second << "" << first + second;
            // Writing the same bits once more changes no cell, so it succeeds and leaves the
            // second slot erased.
            QTest::newRow(qPrintable(label + " same record again"))
                << path << false << "0x1FFF7800" << first << ""
                << first + QByteArray(16, char(0xFF));
            // Programming can turn ones into zeros but not back. Type 0x2b over 0x24 leaves the
            // bits common to both: 0010 0100 and 0010 1011 give 0010 0000 = 0x20. The run fails,
            // but the damage stays in the area.
            QTest::newRow(qPrintable(label + " other record over it"))
                << path << false << "0x1FFF7800" << second << "status(6)"
                << QByteArray::fromHex("1147230120ffffff0000000000000000") +
                       QByteArray(16, char(0xFF));
            // With a locked block the write is refused before a cell changes. The slot stays
            // erased although it was free, and the status differs from that of a failed
            // programming.
            QTest::newRow(qPrintable(label + " locked block"))
                << path << true << "0x1FFF7810" << second << "status(3)"
                << first + QByteArray(16, char(0xFF));
        }
    }
    void otp_programming() {
        QFETCH(QString, tool);
        QFETCH(bool, locked);
        QFETCH(QString, address);
        QFETCH(QByteArray, record);
        QFETCH(QString, failure);
        QFETCH(QByteArray, otp);
        SKIP_UNLESS_RUNNABLE(tool);
        create(serial,
               locked ? QStringList{"--type", "36", "--lock-otp"} : QStringList{"--type", "36"});
        const ToolRun r = bench->dfu_util(tool, {"-d", "0483", "-a", "2", "-s", address, "-D",
                                                 bench->write_file("record.bin", record)});
        if (failure.isEmpty()) {
            QVERIFY2(r.exit_code == 0, r.all().constData());
        } else {
            QVERIFY(r.exit_code != 0);
            QVERIFY2(r.all().contains(failure.toUtf8()), r.all().constData());
        }
        // The first two slots, 32 bytes, are compared after failed runs too, since what a refused
        // or half-successful write leaves behind is the point of those rows.
        QCOMPARE(bench->otp(serial).left(32), otp);
    }

    // dfu-util waits as long as the unit asks; with -v -v it prints the erase's poll time-out.
    void timing_data() {
        // The time-out can be switched by the environment or by the unit's own setting, and the
        // environment wins in the row that sets both against each other. The expected value is the
        // poll time-out of a 16 KiB sector erase: 250 ms typically, 800 ms in the worst case.
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QString>("erase_poll"); // empty: untimed
        for (const auto& [label, path] : UnitBench::tools()) {
            QTest::newRow(qPrintable(label + " off"))
                << path << QStringList{} << QStringList{} << "";
            QTest::newRow(qPrintable(label + " environment"))
                << path << QStringList{"VIRTUAL_UNIT_TIMING=1"} << QStringList{} << "250";
            QTest::newRow(qPrintable(label + " unit setting"))
                << path << QStringList{} << QStringList{"timing=1"} << "250";
            QTest::newRow(qPrintable(label + " environment overrides unit"))
                << path << QStringList{"VIRTUAL_UNIT_TIMING=0"} << QStringList{"timing=1"} << "";
            QTest::newRow(qPrintable(label + " worst case"))
                << path << QStringList{} << QStringList{"timing=1", "flash_times=worst"} << "800";
        }
    }
    void timing() {
        QFETCH(QString, tool);
        QFETCH(QStringList, environment);
        QFETCH(QStringList, settings);
        QFETCH(QString, erase_poll);
        SKIP_UNLESS_RUNNABLE(tool);
        create(serial, {"--type", "36"});
        if (!settings.isEmpty())
            helper(QStringList{"set", serial} + settings);
        // 3000 bytes stay within the first sector, so a single 16 KiB sector is erased and its
        // poll time-out is the one to look for in the output.
        const QString file = bench->write_file("fw.bin", UnitBench::pattern(3000, 12));
        const ToolRun r =
            bench->dfu_util(tool, QStringList{"-v", "-v"} + download_args(file), environment);
        QVERIFY2(r.exit_code == 0, r.all().constData());
        if (erase_poll.isEmpty())
            QVERIFY2(!r.all().contains("Poll timeout 250 ms"), r.all().constData());
        else
            QVERIFY2(r.all().contains(("Poll timeout " + erase_poll + " ms").toUtf8()),
                     r.all().constData());
    }

    // The ROM boot loader's own ways of answering, as dfu-util meets them: its exit code, the
    // flash afterwards, and whether the unit is still in DFU mode.
    void rom_behaviour_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<bool>("download");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QByteArray>("flash");
        QTest::addColumn<int>("units_listed");
        // rom_behaviour() builds the same two patterns again from the same sizes and seeds. They
        // have to be changed in both places, or the flash expected here will not match.
        const QByteArray old = UnitBench::pattern(60000, 4), image = UnitBench::pattern(40000, 5);
        // The 40000-byte image needs three such sectors, 49152 bytes. A complete write thus leaves
        // the image, 9152 erased bytes and the last 10848 bytes of the old content, 60000 in all.
        constexpr int k16 = 16384;
        // The image's sectors erased, the rest untouched.
        const QByteArray written =
            image + QByteArray(3 * k16 - image.size(), char(0xFF)) + old.mid(3 * k16);
        for (const auto& [label, path] : UnitBench::tools()) {
            // Starts a row with its name and tool, and returns it for the other five columns. The
            // init-captures give label and path names of their own, because C++17 does not let a
            // lambda capture structured bindings directly.
            const auto row = [&, &label = label, &path = path](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(label + " " + name)) << path;
            };
            // The write is complete, but the unit jumps to its firmware before it answers.
            row("leave unanswered")
                << QStringList{"leave_unanswered=1"} << true << 74 << written << 0;
            // Protected flash is neither written nor erased, and the unit stays in DFU mode. The
            // exit code is the same as for an unanswered leave, where the write was complete, so
            // the code alone does not tell the two apart.
            row("read protection, download")
                << QStringList{"read_protect=1"} << true << 74 << old << 4;
            row("read protection, upload")
                << QStringList{"read_protect=1"} << false << 74 << old << 4;
            // dfu-util clears the error state by itself and then works as usual, so both rows
            // expect exit code 0.
            row("power-on in dfuERROR, download")
                << QStringList{"power_on_error=1"} << true << 0 << written << 0;
            row("power-on in dfuERROR, upload")
                << QStringList{"power_on_error=1"} << false << 0 << old << 4;
            // Just the two protected sectors, 32768 bytes, are compared, because the test compares
            // as many bytes as the expected flash holds. Nothing is claimed here about the sectors
            // behind them.
            row("write-protected sectors 0 and 1")
                << QStringList{"write_protect=0,1"} << true << 74 << old.left(2 * k16) << 4;
            // The write "succeeds" and the unit leaves, its protected sectors as they were.
            row("write-protected sectors 0 and 1, errors silent")
                << QStringList{"write_protect=0,1", "write_errors=silent"} << true << 0
                << old.left(2 * k16) << 0;
            // At this level the unit is not reachable in DFU mode at all, hence no listing lines,
            // unlike the two rows with level 1.
            row("read protection level 2")
                << QStringList{"read_protect=2"} << true << 74 << old << 0;
            row("pull during the upload")
                << QStringList{"detach_after_uploads=3"} << false << 74 << old << 0;
            row("ROM poll model with timing")
                << QStringList{"poll_model=rom", "timing=1"} << true << 0 << written << 0;
        }
        // dfu-util waits 5 s for an answer: one row is enough. The first command is never
        // answered, so nothing is erased.
        QTest::newRow("dfu-util 0.9 GETSTATUS time-out")
            << QString(DFU_UTIL_BUNDLED) << QStringList{"getstatus_timeout=1"} << true << 74 << old
            << 4;
    }
    void rom_behaviour() {
        QFETCH(QString, tool);
        QFETCH(QStringList, settings);
        QFETCH(bool, download);
        QFETCH(int, exit_code);
        QFETCH(QByteArray, flash);
        QFETCH(int, units_listed);
        SKIP_UNLESS_RUNNABLE(tool);
        const QByteArray old = UnitBench::pattern(60000, 4), image = UnitBench::pattern(40000, 5);
        create(serial, {"--type", "36", "--flash", bench->write_file("old.bin", old)});
        helper(QStringList{"set", serial} + settings);
        // The error state arises at power-on, so after the setting is made the unit has to be
        // plugged in again for it to show.
        if (settings.contains("power_on_error=1"))
            helper({"attach", serial});

        const QString file = bench->path(download ? "fw.bin" : "uploaded.bin");
        const ToolRun r =
            download
                ? bench->dfu_util(tool, QStringList{"-v", "-v"} +
                                            download_args(bench->write_file("fw.bin", image)))
                : bench->dfu_util(
                      tool, upload_args(flash_at + ":" + QString::number(old.size()), "0", file));
        // Exit code and listing are checked independently: a run may fail with the unit still
        // there, or succeed with the unit gone.
        QVERIFY2(r.exit_code == exit_code, r.all().constData());
        QCOMPARE(listed(tool), units_listed);
        if (settings.contains("power_on_error=1"))
            QVERIFY2(r.out.contains("dfuERROR"), r.out.constData());
        if (settings.contains("poll_model=rom"))
            QVERIFY2(r.all().contains("Poll timeout 100 ms"), r.all().constData());
        // A completed upload must equal the old flash. A failed one may leave part of the data,
        // but never the full length, so its size shows that it was cut short.
        if (!download && exit_code == 0)
            QCOMPARE(UnitBench::read_file(file), old);
        else if (!download)
            QVERIFY(UnitBench::read_file(file).size() < old.size());

        // Put into DFU mode again, it shows what the flash holds.
        helper({"clear-faults", serial});
        // Some rows end with the unit gone and some with it still in DFU mode; this command serves
        // both. The faults had to be cleared first, since protection or a pending cut would also
        // spoil the read-back below.
        helper({"enter-bootloader", serial});
        QCOMPARE(bench->flash(serial, flash.size()), flash);
        const QString back = bench->path("back.bin");
        const ToolRun u = bench->dfu_util(
            tool, upload_args(flash_at + ":" + QString::number(flash.size()), "0", back));
        QVERIFY2(u.exit_code == 0, u.all().constData());
        QCOMPARE(UnitBench::read_file(back), flash);
    }

    void slow_listing() {
        const QString tool = DFU_UTIL_BUNDLED;
        SKIP_UNLESS_RUNNABLE(tool);
        create(serial, {"--type", "36"});
        helper({"set", serial, "slow_listing_ms=300"});
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(listed(tool), 4);
        // The delay counts for each of the four alt settings, so the listing takes at least 4 *
        // 300 = 1200 ms. There is no upper limit, which would depend on the machine's load.
        QVERIFY(timer.elapsed() >= 4 * 300);
    }

    // A unit stuck in dfuDNBUSY keeps dfu-util polling; it holds the interface meanwhile, so
    // a second client of that unit is refused, and only a power cycle brings the unit back.
    void stuck_busy_and_second_client_data() { tool_rows(); }
    void stuck_busy_and_second_client() {
        QFETCH(QString, tool);
        SKIP_UNLESS_RUNNABLE(tool);
        const QByteArray image = UnitBench::pattern(40000, 6);
        create(serial, {"--type", "36"});
        helper({"set", serial, "stuck_busy_after_blocks=3"});
        const QString file = bench->write_file("fw.bin", image);
        // Started directly instead of through bench->dfu_util(), which returns the result of a
        // finished run: this process has to keep running while others try the unit. If a check
        // fails first, the QProcess destructor kills it.
        QProcess first;
        first.setProcessEnvironment(
            bench->tool_environment({"VIRTUAL_UNIT_TRACE=" + bench->path("trace")}));
        first.start(tool, download_args(file));
        QVERIFY(first.waitForStarted());
        // Busy for ever: the state stays dfuDNBUSY while dfu-util keeps asking.
        QTRY_VERIFY_WITH_TIMEOUT(bench->helper({"show", serial}).out.contains("pending=stuck"),
                                 20000);
        // "control a1 03" is the GETSTATUS request in the trace. More than three further ones
        // after this count prove that dfu-util is still polling and does not merely hang.
        const int polls = int(UnitBench::read_file(bench->path("trace")).count("control a1 03"));
        QTRY_VERIFY(UnitBench::read_file(bench->path("trace")).count("control a1 03") > polls + 3);
        QCOMPARE(first.state(), QProcess::Running);

        // Listing needs no claim on the interface, so the unit is seen in full. The upload has to
        // claim it and is refused at once.
        QCOMPARE(listed(tool), 4);
        const QString copy = bench->path("copy.bin");
        const ToolRun second = bench->dfu_util(tool, upload_args(flash_at + ":2048", "0", copy));
        QCOMPARE(second.exit_code, 74);
        QVERIFY2(second.err.contains("Cannot claim interface"), second.all().constData());

        // The process would poll for ever, so it is ended by force. Waiting for its end makes sure
        // that it no longer holds the interface when the unit is used again.
        first.kill();
        QVERIFY(first.waitForFinished());
        QCOMPARE(bench->flash(serial, 3 * 2048), image.left(3 * 2048));
        // Stands for the power cycle. The setting is not cleared, but the next run goes through
        // all its 20 blocks, so the unit sticks once only.
        helper({"attach", serial});
        const ToolRun again = bench->dfu_util(tool, download_args(file));
        QVERIFY2(again.exit_code == 0, again.all().constData());
        QCOMPARE(bench->flash(serial, image.size()), image);
    }

    // The leave request answered or dropped, by the unit's setting or for one run: a complete
    // write either way, and the unit gone to its firmware.
    void leave_choice_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<int>("exit_code");
        // The environment variable overrules the unit's setting in both directions, for that one
        // run.
        for (const auto& [label, path] : UnitBench::tools()) {
            QTest::newRow(qPrintable(label + " answered"))
                << path << "leave_unanswered=0" << QStringList{} << 0;
            QTest::newRow(qPrintable(label + " dropped for the run"))
                << path << "leave_unanswered=0" << QStringList{"VIRTUAL_UNIT_LEAVE=dropped"} << 74;
            QTest::newRow(qPrintable(label + " answered for the run"))
                << path << "leave_unanswered=1" << QStringList{"VIRTUAL_UNIT_LEAVE=answered"} << 0;
        }
    }
    void leave_choice() {
        QFETCH(QString, tool);
        QFETCH(QString, setting);
        QFETCH(QStringList, environment);
        QFETCH(int, exit_code);
        SKIP_UNLESS_RUNNABLE(tool);
        create(serial, {"--type", "36"});
        helper({"set", serial, setting});
        const QByteArray image = UnitBench::pattern(30000, 13);
        const ToolRun r =
            bench->dfu_util(tool, download_args(bench->write_file("fw.bin", image)), environment);
        QVERIFY2(r.exit_code == exit_code, r.all().constData());
        QCOMPARE(listed(tool), 0);
        // Compared whatever the exit code was: where the answer is dropped dfu-util ends with 74,
        // although every byte is in place and the unit has left.
        QCOMPARE(bench->flash(serial, image.size()), image);
    }

    // After power-on a boot pin always reaches the ROM; entry by the firmware needs a whole
    // image, so a write cut short followed by "turn the unit off" leaves it out of reach.
    void wiring_data() {
        QTest::addColumn<QString>("wiring");
        QTest::addColumn<bool>("pulled");
        QTest::addColumn<int>("units_listed");
        // The second column says whether the cable is pulled during the write, the third what the
        // listing shows once the boot loader has been asked for. With the cut, it is the wiring
        // alone that decides between 4 and 0.
        QTest::newRow("boot pin, write cut short") << "boot_pin" << true << 4;
        QTest::newRow("firmware, write cut short") << "firmware" << true << 0;
        QTest::newRow("firmware, write complete") << "firmware" << false << 4;
    }
    void wiring() {
        QFETCH(QString, wiring);
        QFETCH(bool, pulled);
        QFETCH(int, units_listed);
        const QString tool = DFU_UTIL_BUNDLED;
        SKIP_UNLESS_RUNNABLE(tool);
        create(serial, {"--type", "36", "--flash",
                        bench->write_file("old.bin", UnitBench::pattern(50000, 3))});
        // Five blocks are 10240 of the 50000 bytes, so a cut leaves the firmware incomplete.
        // "timing=0" merely fills the place of the fault in the complete case, as units are
        // untimed by default.
        helper({"set", serial, "wiring=" + wiring, pulled ? "detach_after_blocks=5" : "timing=0"});
        const ToolRun r = bench->dfu_util(
            tool, download_args(bench->write_file("fw.bin", UnitBench::pattern(50000, 4))));
        QCOMPARE(r.exit_code, pulled ? 74 : 0);
        QCOMPARE(listed(tool), 0);
        // The helper exits with 0 even if the boot loader is not reached, so its output has to be
        // read to learn the outcome.
        const ToolRun on = bench->helper({"enter-bootloader", serial});
        QCOMPARE(on.exit_code, 0);
        QCOMPARE(on.out.contains("the boot loader is not reached"), units_listed == 0);
        QCOMPARE(listed(tool), units_listed);
    }

    // A desktop daemon probing the new DFU device holds its interface for a moment: listings
    // see the unit, a write cannot claim it until the daemon lets go.
    void claimed_after_plug_in() {
        const QString tool = DFU_UTIL_BUNDLED;
        SKIP_UNLESS_RUNNABLE(tool);
        create(serial, {"--type", "36"});
        // Set before the attach, as the 1500 ms count from plugging in. The listing and the first
        // download below must both start within that time.
        helper({"set", serial, "claim_after_plug_ms=1500"});
        helper({"attach", serial});
        const QByteArray image = UnitBench::pattern(20000, 14);
        const QStringList args = download_args(bench->write_file("fw.bin", image));
        QCOMPARE(listed(tool), 4);
        const ToolRun r = bench->dfu_util(tool, args);
        QCOMPARE(r.exit_code, 74);
        QVERIFY2(r.err.contains("Cannot claim interface"), r.all().constData());
        // The unit was created without flash content, so erased bytes here show that the refused
        // run wrote nothing.
        QCOMPARE(bench->flash(serial, 16), QByteArray(16, char(0xFF)));
        // Without this flag the extra evaluation would start another download on a unit that has
        // just left DFU mode, and a successful test would end as a failure.
        bool written = false; // the macro evaluates once more after success
        QTRY_VERIFY_WITH_TIMEOUT(written || (written = bench->dfu_util(tool, args).exit_code == 0),
                                 10000);
        QCOMPARE(bench->flash(serial, image.size()), image);
    }

    // A slow read-back holds the unit open; under Windows' open semantics a second program
    // cannot open it meanwhile. The trace carries wall-clock milliseconds.
    void open_during_slow_read_back_data() {
        QTest::addColumn<bool>("exclusive");
        QTest::newRow("Linux") << false;
        QTest::newRow("Windows") << true;
    }
    void open_during_slow_read_back() {
        QFETCH(bool, exclusive);
        const QString tool = DFU_UTIL_BUNDLED;
        SKIP_UNLESS_RUNNABLE(tool);
        // The image takes twenty blocks of 2048 bytes. With each upload slowed, the read lasts
        // long enough for a second program to try the unit while the first still has it open.
        const QByteArray image = UnitBench::pattern(40000, 15);
        create(serial, {"--type", "36", "--flash", bench->write_file("image.bin", image)});
        helper({"set", serial, "slow_upload_ms=150",
                QString("exclusive_open=") + (exclusive ? "1" : "0")});
        const QString trace = bench->path("trace");
        QProcess reader;
        reader.setProcessEnvironment(bench->tool_environment({"VIRTUAL_UNIT_TRACE=" + trace}));
        const QString copy = bench->path("copy.bin");
        reader.start(tool, upload_args(flash_at + ":" + QString::number(image.size()), "0", copy));
        QVERIFY(reader.waitForStarted());
        // Block number 2 is the first one that carries data in the DfuSe protocol; the lower ones
        // are reserved. Once it is in the trace, the reader has surely opened the unit.
        QTRY_VERIFY_WITH_TIMEOUT(UnitBench::read_file(trace).contains("control a1 02 0002"), 20000);
        const ToolRun list = bench->dfu_util(tool, {"-d", "0483", "-l"});
        // Checked after the listing: had the reader finished by then, the listing would say
        // nothing about two programs at once.
        QCOMPARE(reader.state(), QProcess::Running);
        // With exclusive opening the second program gets no line and an error message; otherwise
        // it sees all four. In both cases the reader must finish undisturbed with the whole image.
        QCOMPARE(UnitBench::found_lines(list.out).size(), exclusive ? 0 : 4);
        QCOMPARE(list.err.contains("Cannot open DFU device"), exclusive);
        QVERIFY(reader.waitForFinished(60000));
        QCOMPARE(reader.exitCode(), 0);
        QCOMPARE(UnitBench::read_file(copy), image);

        // Ten digits of seconds, three of milliseconds, then the serial. Each line has to carry
        // them, so that traces of several processes can be put in order.
        const QRegularExpression stamped("^\\d{10}\\.\\d{3} 3276368A3036 ");
        const QStringList lines =
            QString::fromUtf8(UnitBench::read_file(trace)).split('\n', Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        for (const QString& line : lines)
            QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
    }

    // Option bytes take effect through a reset, which cuts dfu-util's next GETSTATUS short;
    // the unit comes back with the sectors they protect.
    void option_bytes_reset() {
        const QString tool = DFU_UTIL_BUNDLED;
        SKIP_UNLESS_RUNNABLE(tool);
        create(serial, {"--type", "36"});
        // Makes the unit come back by itself after the reset. The 300 ms leave a gap in which the
        // listing right after the run finds nothing.
        helper({"set", serial, "after_leave=return", "return_delay_ms=300"});
        // Factory values, but nWRP bit 0 cleared: sector 0 write-protected.
        const QByteArray bytes = QByteArray::fromHex("edaa1255fe0f00f0edaa1255ff0f00f0");
        const ToolRun r = bench->dfu_util(tool, {"-d", "0483", "-a", "1", "-s", "0x1FFFC000", "-D",
                                                 bench->write_file("ob.bin", bytes)});
        // The failure is expected although the option bytes were accepted; the proof is the state
        // shown at the end, not the exit code.
        QCOMPARE(r.exit_code, 74);
        QVERIFY2(r.err.contains("get_status"), r.all().constData());
        QCOMPARE(listed(tool), 0);
        QTRY_COMPARE_WITH_TIMEOUT(listed(tool), 4, 10000);
        // Here 0 is the number of the protected sector, not "off". The line breaks on both sides
        // make sure that this is the whole value and not the start of a longer list.
        QVERIFY(bench->helper({"show", serial}).out.contains("\nwrite_protect=0\n"));
    }

    // Read Unprotect: answered, then the unit is gone for the mass erase before it comes back.
    void read_unprotect_takes_the_mass_erase_data() {
        QTest::addColumn<QString>("times");
        QTest::addColumn<int>("erase_ms");
        QTest::newRow("typical") << "typical" << 8000;
        QTest::newRow("worst case") << "worst" << 32000;
    }
    void read_unprotect_takes_the_mass_erase() {
        QFETCH(QString, times);
        QFETCH(int, erase_ms);
        const QString tool = DFU_UTIL_BUNDLED;
        SKIP_UNLESS_RUNNABLE(tool);
        create(serial, {"--type", "36", "--flash",
                        bench->write_file("old.bin", UnitBench::pattern(4096, 2))});
        helper({"set", serial, "read_protect=1", "timing=1", "flash_times=" + times,
                "return_delay_ms=500"});
        // Taken before the run, so that the return time can be checked against a lower limit that
        // holds however long dfu-util itself takes.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        // -D requires a file, but its content does not matter: the erase follows from "unprotect",
        // and the flash is found empty at the end.
        const ToolRun r =
            bench->dfu_util(tool, {"-d", "0483", "-a", "0", "-s", flash_at + ":unprotect:force",
                                   "-D", bench->write_file("fw.bin", "x")});
        QVERIFY2(r.exit_code == 0, r.all().constData());
        QVERIFY2(r.out.contains("erases flash and resets"), r.all().constData());
        QCOMPARE(listed(tool), 0);
        // The planned return time is read from the unit's state instead of being waited for. In
        // the typical case it must lie at least 8000 + 500 = 8500 ms after the start, in the worst
        // case 32500 ms.
        const QString state = QString::fromUtf8(bench->helper({"show", serial}).out);
        const auto m = QRegularExpression("return_at_ms=(\\d+)").match(state);
        QVERIFY2(m.hasMatch(), qPrintable(state));
        QVERIFY2(m.captured(1).toLongLong() >= before + erase_ms + 500, qPrintable(state));
        QVERIFY(state.contains("\nread_protect=0\n"));
        QCOMPARE(bench->flash(serial, 4096), QByteArray(4096, char(0xFF)));
    }

    // "another-identity" replugs the unit as another one, on the same port, its flash kept;
    // serials may hold any printable character.
    void another_identity_data() {
        // The second row picks characters with a meaning elsewhere: a slash and ".." in file
        // paths, a quote in the listing's own quoting, a percent sign in encoded text. They must
        // come through unchanged.
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("hex serials") << serial << "0012ABCDEF99";
        QTest::newRow("printable characters") << "A b/\"%.~"
                                              << "..";
    }
    void another_identity() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        const QString tool = DFU_UTIL_BUNDLED;
        SKIP_UNLESS_RUNNABLE(tool);
        const QByteArray image = UnitBench::pattern(5000, 16);
        create(first, {"--type", "36", "--flash", bench->write_file("image.bin", image)});
        const QStringList before = UnitBench::found_lines(bench->dfu_util(tool, {"-l"}).out);
        QCOMPARE(before.size(), 4);
        // The end of the line is compared as plain text, because a serial may itself contain
        // quotes and would not suit the pattern used in listing().
        QVERIFY2(before[0].endsWith("serial=\"" + first + "\""), qPrintable(before[0]));

        helper({"another-identity", first, second, "--type", "43"});
        const QStringList after = UnitBench::found_lines(bench->dfu_util(tool, {"-l"}).out);
        QCOMPARE(after.size(), 4);
        QVERIFY2(after[0].endsWith("serial=\"" + second + "\""), qPrintable(after[0]));
        QVERIFY(after[0].contains("path=\"1-1\""));
        // Cuts out the text between "devnum=" and the next comma. The port stays the same while
        // the device number changes, as when another unit is plugged into the same socket.
        QVERIFY(after[0].section("devnum=", 1).section(',', 0, 0) !=
                before[0].section("devnum=", 1).section(',', 0, 0));
        // Type 43 is 0x2b, the fifth byte. The OTP area belongs to the new identity, whereas the
        // flash below is still that of the first one.
        QCOMPARE(bench->otp(second).left(8), QByteArray::fromHex("114723012bffffff"));
        QCOMPARE(bench->flash(second, image.size()), image);
        QVERIFY(bench->helper({"show", first}).exit_code != 0);
    }

    // Two units upgraded at once by two dfu-util processes.
    void concurrent_downloads_data() { tool_rows(); }
    void concurrent_downloads() {
        QFETCH(QString, tool);
        SKIP_UNLESS_RUNNABLE(tool);
        const QStringList serials = {"0000000000A1", "0000000000B2"};
        QList<QByteArray> images;
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < 2; ++i) {
            create(serials[i], {"--type", "36"});
            // Sizes of 100000 and 107000 bytes and different seeds, so that data ending up in the
            // wrong unit would be noticed.
            images << UnitBench::pattern(100000 + i * 7000, 20 + i);
        }
        // Both processes are started before either is waited for; waiting within this loop would
        // run them one after the other.
        for (int i = 0; i < 2; ++i) {
            auto p = std::make_unique<QProcess>();
            p->setProcessEnvironment(bench->tool_environment());
            // With two matching units attached, -S is what directs each process to its own one.
            // The image file is named after the serial, so the two do not overwrite each other's.
            p->start(tool, QStringList{"-S", serials[i]} +
                               download_args(bench->write_file(serials[i], images[i])));
            runs.push_back(std::move(p));
        }
        for (int i = 0; i < 2; ++i) {
            QVERIFY(runs[i]->waitForFinished(60000));
            QVERIFY2(runs[i]->exitCode() == 0, runs[i]->readAllStandardError().constData());
            QCOMPARE(bench->flash(serials[i], images[i].size()), images[i]);
        }
    }
};

// Supplies main() with a QCoreApplication, which is enough for processes and timers and needs no
// display. The moc output is included after it because the class with Q_OBJECT is defined in a
// source file, not in a header.
QTEST_GUILESS_MAIN(TestVirtualUnitDfuUtil)
#include "test_virtual_unit_dfu_util.moc"
