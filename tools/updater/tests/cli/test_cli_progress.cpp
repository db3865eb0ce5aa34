/*
 * Feeds pieces of dfu-util output to ProgressParser and compares the readings it returns with an
 * expected list. Each row gives the chunks in the order they arrive. feed() passes them to one
 * parser, so that text left unfinished by one chunk can be completed by the next, and writes each
 * reading as "step percent" for comparison.
 */
#include "cli/progress.h"

#include <QTest>

using Cli::ProgressParser;

class TestCliProgress : public QObject {
    Q_OBJECT

private slots:
    void feed_data() {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("expected"); // "step percent", in order

        // dfu-util 0.9 redraws its bar after a carriage return and ends a step with a line.
        const QString erase = "Erase   \t[=========                ]  36%        94208 bytes";
        // QString("\r") is needed because two bare literals cannot be added. The closing lines,
        // such as "Erase    done.", carry no percentage and give no reading.
        QTest::newRow("redrawn bars of two steps")
            << QStringList{"Downloading to address = 0x08000000, size = 261120\r\n"
                           "\rErase   \t[                         ]   0%            0 bytes" +
                           QString("\r") + erase +
                           "\rErase   \t[=========================] 100%       261120 bytes\n"
                           "Erase    done.\n"
                           "\rDownload\t[=====                    ]  20%        52224 bytes"
                           "\rDownload\t[=========================] 100%       261120 bytes\n"
                           "Download done.\nFile downloaded successfully\n"}
            << QStringList{"Erase 0", "Erase 36", "Erase 100", "Download 20", "Download 100"};
        // The number is split into "2" and "0%". The parser has to hold the unfinished bar and
        // report 20 once, neither 2 nor 0.
        QTest::newRow("a bar cut between chunks")
            << QStringList{"\rDownload\t[=====     ", "      ]  2", "0%    52224 bytes\r"}
            << QStringList{"Download 20"};
        // The byte count moves on while the percentage stays at 8, so three bars give two
        // readings.
        QTest::newRow("redrawn at the same percentage")
            << QStringList{"\rUpload\t[==  ]  8%  1 bytes", "\rUpload\t[==  ]  8%  2 bytes",
                           "\rUpload\t[=== ]  9%  3 bytes"}
            << QStringList{"Upload 8", "Upload 9"};
        QTest::newRow("simulator's bar")
            << QStringList{"Download\t[",
                           "=========================", "] 100%       261120 bytes\n"}
            << QStringList{"Download 100"};
        // "100%" on a line of its own has no step and no bar, so it is not a reading.
        QTest::newRow("no bar") << QStringList{"Opening DFU capable USB device...\n", "100%\n"}
                                << QStringList{};
    }

    void feed() {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, expected);
        ProgressParser parser;
        QStringList readings;
        for (const QString& chunk : chunks)
            for (const Cli::ProgressReading& r : parser.feed(chunk))
                readings << r.step + " " + QString::number(r.percent);
        QCOMPARE(readings, expected);
    }
};

QTEST_GUILESS_MAIN(TestCliProgress)
#include "test_cli_progress.moc"
