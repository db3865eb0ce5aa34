// The commands run in this process against a stand-in for the tool that interrupts this
// process from inside a listing or a read, or that outlives the write's limit.
#include "cli/commands.h"
#include "cli/interrupts.h"
#include "dfu/fake_tool.h"
#include "support/log_capture.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray identity = QByteArray::fromHex("24ffffff");

QByteArray field(const QByteArray& text) {
    return text + QByteArray(32 - text.size(), '\0');
}

// 2048 bytes of flash holding an information block at 0x100.
QByteArray flash_head(const QByteArray& revision) {
    const QByteArray block = QByteArray::fromHex("12472301") + identity + field("Name") +
                             field(revision) + QByteArray::fromHex("13472301");
    QByteArray head(2048, '\xFF');
    head.replace(0x100, block.size(), block);
    return head;
}

QByteArray otp_area() {
    QByteArray area(512, '\xFF');
    area.replace(0, 16, QByteArray::fromHex("11472301") + identity + QByteArray(8, '\0'));
    return area;
}

// One unit, 0A01. The call named in the file "hang" sends SIGINT to this process and then
// hangs ("interrupt"), or only hangs ("slow").
const QByteArray tool_script = R"sh(dir=$(dirname "$0")
file=
prev=
for arg; do
    case $prev in -U|-D) file=$arg ;; esac
    prev=$arg
done
case "$*" in
    *" -l"*) kind=list ;;
    *0x1FFF7800:512*) kind=otp ;;
    *0x08000000:2048*) kind=fw_info ;;
    *" -D "*) kind=download ;;
    *) kind=upload ;;
esac
printf '%s\n' "$kind" >> "$dir/calls.log"
read -r hang mode < "$dir/hang"
if [ "$kind" = "$hang" ]; then
    [ "$mode" = interrupt ] && kill -INT "$PPID"
    exec sleep 30
fi
if [ $kind = list ]; then
    for alt in 3 2 1 0; do
        printf 'Found DFU: [0483:df11] ver=2200, devnum=5, cfg=1, intf=0, path="1-1", alt=%s, name="x", serial="0A01"\n' $alt
    done
fi
[ -f "$dir/$kind.bin" ] && cp "$dir/$kind.bin" "$file"
exit 0
)sh";

void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

} // namespace

class TestCliCommands : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    CommandTableGuard table;

    QStringList calls() const {
        QFile file(dir.filePath("calls.log"));
        return file.open(QIODevice::ReadOnly)
                   ? QString(file.readAll()).split('\n', Qt::SkipEmptyParts)
                   : QStringList();
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QVERIFY(write_fake_tool(dir.filePath("dfu-util"), tool_script));
        write_file(dir.filePath("otp.bin"), otp_area());
        write_file(dir.filePath("fw_info.bin"), flash_head("1.0.0"));
        write_file(dir.filePath("image.bin"), flash_head("2.0.0"));
        DFU::Command::path = dir.path();
    }

    void init() {
        QFile::remove(dir.filePath("calls.log"));
        Cli::forget_interrupts();
    }

    void ends_at_once_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("hang"); // the call that hangs, and how
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("calls");

        QTest::newRow("Ctrl+C in the listing") << "list"
                                               << "list interrupt" << 10 << QStringList{"list"};
        QTest::newRow("Ctrl+C in the OTP read")
            << "upgrade"
            << "otp interrupt" << 10 << QStringList{"list", "otp"};
        QTest::newRow("Ctrl+C in the information-block read")
            << "verify"
            << "fw_info interrupt" << 10 << QStringList{"list", "otp", "fw_info"};
        // The write is ended only by its limit; the unit is read again for the record.
        QTest::newRow("write past its limit")
            << "upgrade"
            << "download slow" << 8
            << QStringList{"list",    "otp",      "fw_info", "list", "otp",
                           "fw_info", "download", "list",    "otp",  "fw_info"};
    }

    void ends_at_once() {
        QFETCH(QString, command);
        QFETCH(QString, hang);
        QFETCH(int, status);
        QFETCH(QStringList, calls);
        write_file(dir.filePath("hang"), hang.toUtf8() + "\n");

        LogCapture log;
        Cli::Output out(true);
        Cli::Options options;
        options.yes = true;
        options.download_limit_ms = 300;
        const Device::FW_Info desired = Device::make_FW_Info(flash_head("2.0.0"));
        QVERIFY(desired.valid);
        const QString image = dir.filePath("image.bin");
        int got = -1;
        if (command == "list")
            got = Cli::list_command(out, desired);
        else if (command == "verify")
            got = Cli::verify_command(out, options, desired, image);
        else
            got = Cli::upgrade_command(out, options, desired, image);

        QCOMPARE(got, status);
        QCOMPARE(this->calls(), calls);
        const bool stopped = !log.starting_with({"Ending"}).filter("on a stop request").isEmpty();
        QCOMPARE(stopped, hang.endsWith("interrupt"));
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
