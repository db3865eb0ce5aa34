/*
 * Checks the firmware info parser, its string helpers and its text output against hand-built byte
 * blocks. Small builders assemble a block from markers, identity and 32-byte fields, optionally
 * place it in a larger dump, and the test rows pair those bytes with the expected result. Most
 * parser tests also capture log output, because a rejected block may either be silent or leave one
 * debug line with the marker positions. File-based tests write the same kind of dump to a
 * temporary directory and expect the same outcome as parsing the bytes directly.
 */
#include "device/fw_info.h"
#include "support/log_capture.h"

#include "support/unit_records.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The two markers differ in their first byte alone, so a search has to match all four bytes to
// tell begin from end.
const QByteArray begin_marker = QByteArray::fromHex("12472301");
const QByteArray end_marker = QByteArray::fromHex("13472301");
// The first byte, 0x24, is 36 in decimal, which is the raw_type that parse() expects for every
// valid row.
const QByteArray twel_identity = QByteArray::fromHex("24ffffff");

// A 32-byte text field; longer text is cut to 32 bytes (then without a NUL).
using unit_records::field;

// Fixed layout: 4 marker bytes, 4 identity bytes, then name and revision at 32 bytes each, so the
// header takes 72 bytes. Without details, the end marker therefore sits at begin + 72.
QByteArray header(const QByteArray& identity, const QByteArray& name, const QByteArray& revision) {
    return begin_marker + identity + field(name) + field(revision);
}

// One detail takes 64 bytes, so the gap between header and end marker has to be a multiple of 64
// for a block to be accepted.
QByteArray pair(const QByteArray& key, const QByteArray& value) {
    return field(key) + field(value);
}

// Without pairs the block is 76 bytes long: the 72-byte header plus the end marker.
QByteArray block(const QByteArray& pairs = QByteArray()) {
    return header(twel_identity, "Twel", "2.1.0") + pairs + end_marker;
}

// Places the block at offset in a dump of erased flash.
QByteArray at_offset(int offset, const QByteArray& bytes, int size = 2048) {
    // The 0xFF filler shares no byte with the markers' first byte, so it can't add a marker match
    // of its own.
    QByteArray dump(size, '\xFF');
    // Overwrites as many bytes as it inserts, so the dump keeps its size as long as offset +
    // bytes.size() fits in it.
    dump.replace(offset, bytes.size(), bytes);
    return dump;
}

} // namespace

// Qt Test runs the private slots in order of declaration and calls each slot ending in _data
// first, to supply the rows for the slot of the same name. The column names and types set there
// must match the QFETCH lines.
class TestFwInfo : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void debug_line_on_rejected_markers_data();
    void debug_line_on_rejected_markers();
    void get_string_data();
    void get_string();
    void local_strlen_data();
    void local_strlen();
    void text_of_invalid_block();
    void text_of_valid_block();
    void padding_never_truncates();
    void debug_stream_writes_without_quotes();
    void from_file();
    void file_reads_as_whole_data_data();
    void file_reads_as_whole_data();
};

void TestFwInfo::parse_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("revision");
    QTest::addColumn<QStringList>("details"); // key=value

    const QByteArray two_pairs = pair("Build time", "2024-03-01 10:00") + pair("Source", "a1b2c3");

    QTest::newRow("end marker at begin + 72") << block() << true << "Twel"
                                              << "2.1.0" << QStringList();
    // The block starts at 512 and holds two pairs, so its end marker is at 512 + 72 + 128 = 712.
    // Details must come out in stored order.
    QTest::newRow("two details inside a flash dump")
        << at_offset(512, block(two_pairs)) << true << "Twel"
        << "2.1.0" << QStringList{"Build time=2024-03-01 10:00", "Source=a1b2c3"};
    // Boundary pair with the next row: an end marker at 1948 is still accepted, one at 1949 is
    // not. The rejection is silent, as parse() requires an empty log for these rows too.
    QTest::newRow("begin 1876, end 1948") << at_offset(1876, block()) << true << "Twel"
                                          << "2.1.0" << QStringList();
    QTest::newRow("begin 1877, end 1949") << at_offset(1877, block()) << false << ""
                                          << "" << QStringList();
    QTest::newRow("begin 1949") << at_offset(1949, block(), 2100) << false << ""
                                << "" << QStringList();
    // A key that fills all 32 bytes has no NUL and reads as empty. An empty key stops the detail
    // loop, so Third is dropped as well, while the block itself stays valid.
    QTest::newRow("32-byte key ends the details")
        << block(pair("First", "1") + pair(QByteArray(32, 'K'), "2") + pair("Third", "3")) << true
        << "Twel"
        << "2.1.0" << QStringList{"First=1"};
    // An empty value stops the details just as an empty key does: First is kept, Second and
    // everything after it are lost.
    QTest::newRow("empty value ends the details")
        << block(pair("First", "1") + pair("Second", "") + pair("Third", "3")) << true << "Twel"
        << "2.1.0" << QStringList{"First=1"};
    QTest::newRow("31-byte name read whole")
        << header(twel_identity, QByteArray(31, 'n'), "r") + end_marker << true << QString(31, 'n')
        << "r" << QStringList();
    // A full field without a NUL yields an empty string, not cut text, and doesn't make the block
    // invalid.
    QTest::newRow("32-byte name reads empty")
        << header(twel_identity, QByteArray(32, 'n'), "r") + end_marker << true << ""
        << "r" << QStringList();
    QTest::newRow("empty revision")
        << header(twel_identity, "Twel", "") + end_marker << true << "Twel"
        << "" << QStringList();
    QTest::newRow("UTF-8 name") << header(twel_identity, "Tw\xc3\xa9l", "1") + end_marker << true
                                << QString::fromUtf8("Tw\xc3\xa9l") << "1" << QStringList();
}

void TestFwInfo::parse() {
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    QFETCH(QString, name);
    QFETCH(QString, revision);
    QFETCH(QStringList, details);

    // Capture has to start before the parser runs, so that the last check can prove nothing was
    // logged.
    const LogCapture log;
    const Device::FW_Info info = Device::make_FW_Info(data);
    QCOMPARE(info.valid, valid);
    QCOMPARE(info.name, name);
    QCOMPARE(info.revision, revision);
    QStringList got;
    for (const auto& [key, value] : info.details)
        got << key + '=' + value;
    QCOMPARE(got, details);
    // A rejected block must leave the product info at its invalid state with raw type 0, even
    // though the bytes hold the identity.
    QCOMPARE(info.product_info.type, valid ? Device::Type::TWEL : Device::Type::invalid);
    QCOMPARE(info.product_info.raw_type, valid ? 36 : 0);
    QCOMPARE(log.texts(), QStringList());
}

void TestFwInfo::debug_line_on_rejected_markers_data() {
    // A bare string literal streamed into a row is stored as QString. That suits this column, but
    // a QByteArray column needs an explicit QByteArray.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("line");

    // The expected lines are compared character by character, including the double space after
    // each equals sign. The pair byte count is logged once both markers are found.
    QTest::newRow("no marker") << QByteArray(64, '\0') << "index_beg =  -1 index_end =  -1";
    QTest::newRow("empty data") << QByteArray() << "index_beg =  -1 index_end =  -1";
    QTest::newRow("begin only") << at_offset(8, begin_marker, 100)
                                << "index_beg =  8 index_end =  -1";
    QTest::newRow("end only") << at_offset(4, end_marker, 100) << "index_beg =  -1 index_end =  4";
    // The count is end - begin - 72, here 0 - 80 - 72 = -152. The end marker search is thus not
    // limited to the bytes after the begin marker.
    QTest::newRow("end before begin") << at_offset(0, end_marker + QByteArray(76, '\0') + block())
                                      << "index_beg =  80 index_end =  0 nr_of_pair_bytes = -152";
    // 72 header bytes, one 64-byte pair and 4 stray bytes put the end marker at 140. That leaves
    // 68 pair bytes, which is not a multiple of 64.
    QTest::newRow("end marker 4 bytes late") << block(pair("k", "v") + QByteArray(4, '\0'))
                                             << "index_beg =  0 index_end =  140 "
                                                "nr_of_pair_bytes = 68";
    // The real block starts at 10 and ends at 82, but counting from the marker at 0 gives 82 - 72
    // = 10 bytes. The parser doesn't retry from the second begin marker.
    QTest::newRow("only the first begin marker counts")
        << at_offset(0, begin_marker + QByteArray(6, '\0') + block())
        << "index_beg =  0 index_end =  82 nr_of_pair_bytes = 10";
    QTest::newRow("end marker inside the header")
        << at_offset(0, begin_marker + QByteArray(60, '\0') + end_marker)
        << "index_beg =  0 index_end =  64 nr_of_pair_bytes = -8";
}

void TestFwInfo::debug_line_on_rejected_markers() {
    QFETCH(QByteArray, data);
    QFETCH(QString, line);

    const LogCapture log;
    const Device::FW_Info info = Device::make_FW_Info(data);
    QVERIFY(!info.valid);
    QCOMPARE(info.product_info.type, Device::Type::invalid);
    QVERIFY(info.name.isEmpty() && info.revision.isEmpty() && info.details.isEmpty());
    QCOMPARE(log.texts(QtDebugMsg), QStringList{line});
}

void TestFwInfo::get_string_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");

    const QByteArray two_fields = field("abc") + field(QByteArray(32, 'x'));
    QTest::newRow("terminated") << two_fields << 0 << "abc";
    QTest::newRow("inside a field") << two_fields << 1 << "bc";
    QTest::newRow("leading NUL") << two_fields << 3 << "";
    // All 32 bytes are read without meeting a NUL, so the result is empty. Compare the next row,
    // where the data ends first and the 64 - 40 = 24 remaining bytes are returned.
    QTest::newRow("32 bytes without NUL") << two_fields << 32 << "";
    QTest::newRow("data ends inside the field") << two_fields << 40 << QString(24, 'x');
    QTest::newRow("last byte") << two_fields << 63 << "x";
    QTest::newRow("index at the end") << two_fields << 64 << "";
    QTest::newRow("index beyond the end") << two_fields << 1000 << "";
    QTest::newRow("negative index") << two_fields << -1 << "";
    // Guards the bounds check against arithmetic that would overflow for the smallest int.
    QTest::newRow("most negative index") << two_fields << std::numeric_limits<int>::min() << "";
    QTest::newRow("empty data") << QByteArray() << 0 << "";
    QTest::newRow("NUL at byte 31")
        << QByteArray(31, 'y') + QByteArray(1, '\0') << 0 << QString(31, 'y');
}

void TestFwInfo::get_string() {
    QFETCH(QByteArray, data);
    QFETCH(int, index);
    QFETCH(QString, text);
    QCOMPARE(Device::get_string(data, index), text);
}

void TestFwInfo::local_strlen_data() {
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<int>("length");
    QTest::newRow("leading NUL") << field("") << 0;
    QTest::newRow("short") << field("K4") << 2;
    QTest::newRow("31 bytes") << field(QByteArray(31, 'a')) << 31;
    // The NUL at byte 32 lies outside the field, so the scan must stop after 32 bytes and return
    // -1 instead of 32.
    QTest::newRow("32 bytes, NUL after the field")
        << QByteArray(32, 'a') + QByteArray(8, '\0') << -1;
}

void TestFwInfo::local_strlen() {
    QFETCH(QByteArray, field);
    QFETCH(int, length);
    QCOMPARE(Device::local_strlen(field.constData()), length);
}

void TestFwInfo::text_of_invalid_block() {
    QCOMPARE(QString(Device::FW_Info()), QStringLiteral("FW info:\n\tInvalid"));
}

void TestFwInfo::text_of_valid_block() {
    const Device::FW_Info info = Device::make_FW_Info(
        block(pair("Build time", "2024-03-01 10:00") + pair("Source revision", "a1b2c3")));
    const QString expected = QStringLiteral("FW info:\n"
                                            "  Type: ProductInfo: TWEL (36)\n"
                                            "  Name: Twel\n"
                                            "  Rev.: 2.1.0\n"
                                            "  Details:\n"
                                            "    Build time                     : "
                                            "2024-03-01 10:00               \n"
                                            "    Source revision                : "
                                            "a1b2c3                         ");
    // Keys and values are padded with spaces to 31 characters, the longest text a 32-byte field
    // can hold with its NUL. The trailing spaces are part of the expected text.
    QCOMPARE(QString(info), expected);

    const QStringList lines = QString(info).split('\n');
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines.at(5).indexOf(':'), lines.at(6).indexOf(':'));
}

// A 40-character key exceeds the 31-character column and must appear whole, while the value "v"
// still gets its 30 spaces. Such a key can't come from a parsed block, so the struct is filled by
// hand.
void TestFwInfo::padding_never_truncates() {
    Device::FW_Info info;
    info.valid = true;
    const QString long_key(40, 'k');
    info.details.append({long_key, QStringLiteral("v")});
    QVERIFY(QString(info).endsWith("    " + long_key + ": v" + QString(30, ' ')));
}

void TestFwInfo::debug_stream_writes_without_quotes() {
    QString text;
    // The temporary QDebug is destroyed at the end of this statement, so text is complete when
    // compared. The quotes around next show that the operator restores the stream's quoting after
    // writing its own text unquoted.
    QDebug(&text) << Device::FW_Info() << QStringLiteral("next");
    QCOMPARE(text, QStringLiteral("FW info:\n\tInvalid \"next\" "));
}

void TestFwInfo::from_file() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("firmware.bin");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(at_offset(0x200, block(pair("k", "v")), 64 * 1024));
    file.close();

    // A QString argument selects the overload that opens a path, while a QByteArray is parsed as
    // the data itself.
    const Device::FW_Info info = Device::make_FW_Info(path);
    QVERIFY(info.valid);
    QCOMPARE(info.revision, QStringLiteral("2.1.0"));
    QCOMPARE(info.details.size(), 1);

    // Capture starts here to cover just the missing file, which must give an invalid result
    // without a log line.
    const LogCapture log;
    QVERIFY(!Device::make_FW_Info(dir.filePath("missing.bin")).valid);
    QCOMPARE(log.texts(), QStringList());
}

// A file is read only at its start, yet gives the verdict and log line of the whole data.
void TestFwInfo::file_reads_as_whole_data_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("lines");

    const int big = 1024 * 1024;
    const QStringList none;
    QTest::newRow("block at the start of 1 MiB") << at_offset(0x200, block(), big) << true << none;
    // With begin at 100 and end at 4000, 3828 pair bytes remain, not a multiple of 64. Still no
    // line is expected, so the position limit has to be applied before the length check.
    QTest::newRow("end marker only after the first 2048 bytes")
        << at_offset(100, begin_marker, big).replace(4000, end_marker.size(), end_marker) << false
        << none;
    QTest::newRow("no marker in 1 MiB")
        << QByteArray(big, '\xFF') << false << QStringList{"index_beg =  -1 index_end =  -1"};
    // The marker occupies bytes 2046 to 2049, so a search that treats the first 2048 bytes
    // separately would miss it.
    QTest::newRow("begin marker across byte 2048")
        << at_offset(2046, begin_marker, big) << false
        << QStringList{"index_beg =  2046 index_end =  -1"};
    QTest::newRow("begin marker across a later read")
        << at_offset(67579, begin_marker, big) << false
        << QStringList{"index_beg =  67579 index_end =  -1"};
    // The marker fills the last four bytes, so the search has to reach the very end of the file
    // and report an offset counted from its start.
    QTest::newRow("end marker near the end")
        << at_offset(big - 4, end_marker, big) << false
        << QStringList{QStringLiteral("index_beg =  -1 index_end =  %1").arg(big - 4)};
}

void TestFwInfo::file_reads_as_whole_data() {
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    QFETCH(QStringList, lines);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("firmware.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
    // Closing flushes the buffered bytes, so the parser sees the whole file when it opens the
    // path.
    file.close();

    const LogCapture log;
    const Device::FW_Info info = Device::make_FW_Info(file.fileName());
    QCOMPARE(info.valid, valid);
    QCOMPARE(QString(info), QString(Device::make_FW_Info(data)));
    // The log holds two runs, first the file and then the same bytes in memory, hence the expected
    // lines twice.
    QCOMPARE(log.texts(QtDebugMsg), lines + lines);
}

// Runs the tests without creating an application object, so nothing here may depend on one or on
// its event loop.
QTEST_APPLESS_MAIN(TestFwInfo)
#include "test_fw_info.moc"
