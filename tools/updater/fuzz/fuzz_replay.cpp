#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size);

// Feeds every kept corpus and regression input of one fuzz target through its entry point
// once; a failed check in the entry point ends the process and fails the test.
class FuzzReplay : public QObject {
    Q_OBJECT

private:
    static QStringList inputs() {
        QStringList files;
        for (const QString& dir : QString(FUZZ_INPUT_DIRS).split('|', Qt::SkipEmptyParts)) {
            const QDir d(dir);
            for (const QString& name : d.entryList(QDir::Files, QDir::Name))
                files << d.filePath(name);
        }
        return files;
    }

private slots:
    void initTestCase() {
        QVERIFY2(!inputs().isEmpty(), FUZZ_INPUT_DIRS);
        int argc = 0;
        char** argv = nullptr;
        LLVMFuzzerInitialize(&argc, &argv);
    }

    void replay_data() {
        QTest::addColumn<QString>("path");
        for (const QString& path : inputs()) {
            // "corpus/<file>" or "regression/<file>"
            const QFileInfo info(path);
            const QString kind = QFileInfo(info.absolutePath()).dir().dirName();
            QTest::newRow(qPrintable(kind + '/' + info.fileName())) << path;
        }
    }

    void replay() {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray data = file.readAll();
        QCOMPARE(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                        static_cast<std::size_t>(data.size())),
                 0);
    }
};

QTEST_GUILESS_MAIN(FuzzReplay)
#include "fuzz_replay.moc"
