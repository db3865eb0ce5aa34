/*
 * Feeds ProgressParser recorded and hand-written tool output and checks which Progress values come
 * out. feed_in() cuts one output into pieces for a fresh parser and joins the updates each feed()
 * returns, so a test can vary the splitting while the expected list stays the same. The recorded
 * output is read from a fixture file by the tests that need it. cut_mid_line() instead asks
 * progress() for the state left after truncated input.
 */
#include "dfu/dfu_progress.h"

#include <QFile>
#include <QTest>

using DFU::Progress;
using DFU::ProgressParser;
using Phase = DFU::Progress::Phase;

// Lets Progress be the type of a data column, which QTest stores and QFETCH reads back through the
// meta-type system.
Q_DECLARE_METATYPE(DFU::Progress)

namespace {

// Standard output of the bundled dfu-util 0.9 writing a 255 KiB image to the virtual unit with
// the program's own command line.
QByteArray real_download() {
    // FIXTURE_DIR has to be a string literal from the build, since it is joined to the file name
    // by literal concatenation.
    QFile file(QStringLiteral(FIXTURE_DIR "/dfu_util_0.9_download_stdout.txt"));
    // qFatal ends the whole run, so a missing fixture cannot turn into an empty output that the
    // tests then work on.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("fixture missing");
    return file.readAll();
}

QList<Progress> download_steps(const QList<int>& percents) {
    QList<Progress> steps;
    for (int p : percents)
        steps.append({Phase::download, p});
    return steps;
}

QList<Progress> real_download_steps() {
    QList<int> percents;
    // The recorded bar moves in steps of 4: 0, 4, 8 up to 100 gives 26 download updates, and the
    // closing done update makes 27.
    for (int p = 0; p <= 100; p += 4)
        percents.append(p);
    return download_steps(percents) << Progress{Phase::done, 100};
}

// The cuts are absolute offsets in ascending order and must lie within the output, because
// sliced() does not accept a range outside it. For 20 bytes, cuts {7, 14} feed pieces of 7, 7 and
// 6 bytes to the same parser.
QList<Progress> feed_in(const QByteArray& output, const QList<qsizetype>& cuts) {
    ProgressParser parser;
    QList<Progress> seen;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        seen += parser.feed(QByteArrayView(output).sliced(from, cut - from));
        from = cut;
    }
    // The rest after the last cut goes in here; with no cuts this single call feeds the whole
    // output.
    seen += parser.feed(QByteArrayView(output).sliced(from));
    return seen;
}

} // namespace

// Qt Test calls a slot ending in _data first and then its partner once for each row, so the column
// names and types there must match the QFETCH lines.
class TestDfuProgress : public QObject {
    Q_OBJECT
private slots:
    void real_output_data();
    void real_output();
    void real_output_split_at_every_byte();
    void cut_mid_line_data();
    void cut_mid_line();
    void outputs_data();
    void outputs();
};

void TestDfuProgress::real_output_data() {
    QTest::addColumn<int>("chunk");
    QTest::newRow("at once") << 0;
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("pipe-sized chunks of 7") << 7;
}

void TestDfuProgress::real_output() {
    QFETCH(int, chunk);
    const QByteArray output = real_download();
    QList<qsizetype> cuts;
    // Chunk 0 leaves the cuts empty. Without the test for chunk > 0 the loop would never advance,
    // as it would keep adding 0.
    for (qsizetype at = chunk; chunk > 0 && at < output.size(); at += chunk)
        cuts.append(at);
    QCOMPARE(feed_in(output, cuts), real_download_steps());
}

// Wherever the pipe splits the output, the same updates come out, in the same order.
void TestDfuProgress::real_output_split_at_every_byte() {
    const QByteArray output = real_download();
    const QList<Progress> expected = real_download_steps();
    // Starting at 1 and stopping before the size keeps both pieces non-empty.
    for (qsizetype cut = 1; cut < output.size(); ++cut) {
        // Comparing by hand lets the failure message name the offset of the split.
        const QList<Progress> seen = feed_in(output, {cut});
        if (seen != expected)
            QFAIL(qPrintable(QString("split at byte %1 of %2").arg(cut).arg(output.size())));
    }
}

void TestDfuProgress::cut_mid_line_data() {
    QTest::addColumn<QByteArray>("marker"); // the output ends just before it
    QTest::addColumn<Progress>("last");

    // Ten filled cells of 25 stand for 40 %, so the text stops before the 40 % bar and 36 remains
    // the last update.
    QTest::newRow("inside the bar")
        << QByteArray("[==========      ") << Progress{Phase::download, 36};
    QTest::newRow("inside the percentage")
        << QByteArray("4%        12288") << Progress{Phase::download, 0};
    QTest::newRow("inside the byte count")
        << QByteArray("1904 bytes") << Progress{Phase::download, 92};
    // The text already holds "100%" and the count here, yet 96 stands: a line counts only once it
    // has got as far as the word after the number.
    QTest::newRow("before \"bytes\" of 100 %")
        << QByteArray("bytes\nDownload done.") << Progress{Phase::download, 96};
    // "Download done." has gone through whole by now and the phase is still download; it takes the
    // complete "File downloaded successfully" to reach done.
    QTest::newRow("inside the final line")
        << QByteArray("loaded successfully") << Progress{Phase::download, 100};
}

// A tool that dies mid-line leaves the last whole update standing.
void TestDfuProgress::cut_mid_line() {
    QFETCH(QByteArray, marker);
    QFETCH(Progress, last);
    const QByteArray output = real_download();
    // lastIndexOf gives -1 for a marker that is not in the fixture, which the next check turns
    // into a failure.
    const qsizetype end = output.lastIndexOf(marker);
    QVERIFY(end > 0);
    ProgressParser parser;
    parser.feed(output.left(end));
    QCOMPARE(parser.progress(), last);
}

void TestDfuProgress::outputs_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QList<Progress>>("steps");

    // The second 20 % line equals the update before it and adds nothing. The final 100 does add
    // one, because the phase differs from that of the 100 % bar.
    QTest::newRow("carriage-return updates, repeated value once")
        << QByteArray("Downloading to address = 0x08000000, size = 100\n"
                      "\rDownload\t[                         ]   0%            0 bytes"
                      "\rDownload\t[=====                    ]  20%           20 bytes"
                      "\rDownload\t[=====                    ]  20%           20 bytes"
                      "\rDownload\t[=========================] 100%          100 bytes\n"
                      "Download done.\nFile downloaded successfully\n")
        << (download_steps({0, 20, 100}) << Progress{Phase::done, 100});
    QTest::newRow("CR-LF line ends") << QByteArray("\rDownload\t[==   ]  40%  40 bytes\r\n"
                                                   "File downloaded successfully\r\n")
                                     << (download_steps({40}) << Progress{Phase::done, 100});
    // The mass erase message has no bar or percentage of its own and is reported as erase at 0.
    QTest::newRow("mass erase, then download")
        << QByteArray("Performing mass erase, this can take a moment\n"
                      "\rDownload\t[                         ]   0%            0 bytes")
        << QList<Progress>{{Phase::erase, 0}, {Phase::download, 0}};
    QTest::newRow("erase bar of later releases")
        << QByteArray(
               "\rErase   \t[=====  ]  50%     1024 bytes\rDownload\t[       ]   0%   0 bytes")
        << QList<Progress>{{Phase::erase, 50}, {Phase::download, 0}};
    // "Erase    done." must not produce a done update, since the download has yet to come.
    QTest::newRow("padded erase bar, then download, each step ended by its line")
        << QByteArray("Downloading to address = 0x08000000, size = 261120\r\n"
                      "\rErase   \t[                         ]   0%            0 bytes"
                      "\rErase   \t[=========                ]  36%        94208 bytes"
                      "\rErase   \t[=========================] 100%       261120 bytes\n"
                      "Erase    done.\n"
                      "\rDownload\t[=====                    ]  20%        52224 bytes"
                      "\rDownload\t[=========================] 100%       261120 bytes\n"
                      "Download done.\nFile downloaded successfully\n")
        << QList<Progress>{{Phase::erase, 0},     {Phase::erase, 36},     {Phase::erase, 100},
                           {Phase::download, 20}, {Phase::download, 100}, {Phase::done, 100}};
    QTest::newRow("read-back") << QByteArray("\rUpload\t[===  ]  12%    4096 bytes\n")
                               << QList<Progress>{{Phase::upload, 12}};
    // Updates are compared by phase and percentage, so 8, 8, 9 becomes 8, 9 although the byte
    // count changes each time.
    QTest::newRow("redrawn at the same percentage with a new byte count")
        << QByteArray("\rUpload\t[==  ]  8%  1 bytes\rUpload\t[==  ]  8%  2 bytes"
                      "\rUpload\t[=== ]  9%  3 bytes")
        << QList<Progress>{{Phase::upload, 8}, {Phase::upload, 9}};
    QTest::newRow("simulator's bar, drawn once without a carriage return")
        << QByteArray("Download\t[=========================] 100%       261120 bytes\n")
        << download_steps({100});
    QTest::newRow("a percentage alone is no bar")
        << QByteArray("Opening DFU capable USB device...\n100%\n") << QList<Progress>{};
    QTest::newRow("listing and errors only")
        << QByteArray("dfu-util 0.9\n\nFound DFU: [0483:df11] ver=2200\n"
                      "dfu-util: Cannot open DFU device 0483:df11\n")
        << QList<Progress>{};
    QTest::newRow("a percent above 100 is 100")
        << QByteArray("\rDownload\t[=========================] 101%  5 bytes")
        << download_steps({100});
    // A long stretch of other text must neither hide the bar that follows it nor produce an
    // update.
    QTest::newRow("endless line without a bar")
        << (QByteArray(100000, 'x') + "\rDownload\t[=  ]   8%  8 bytes") << download_steps({8});
}

void TestDfuProgress::outputs() {
    QFETCH(QByteArray, output);
    QFETCH(QList<Progress>, steps);
    QCOMPARE(feed_in(output, {}), steps);
    // Cuts at 1, 2, 3 and so on hand the parser single bytes, the other extreme to the one call
    // above.
    QList<qsizetype> every_byte;
    for (qsizetype at = 1; at < output.size(); ++at)
        every_byte.append(at);
    QCOMPARE(feed_in(output, every_byte), steps);
}

QTEST_GUILESS_MAIN(TestDfuProgress)
#include "test_dfu_progress.moc"
