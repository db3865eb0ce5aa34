#pragma once

#include "dfu/command.h"
#include "support/fake_tool.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A stand-in for the tool: a shell script named "dfu-util" in a temporary directory that
// DFU::Command::path points to while the object lives; the path and the command table are put
// back when it goes. Each call is recorded; what it
// prints, writes to its last argument and returns is set per kind of call.
class FakeDfuUtil {
public:
    // Kinds of call, told apart by their arguments.
    enum class Call { otp, fw_info, upload, download, list };

    FakeDfuUtil() {
        ready = write_fake_tool(dir.filePath(QStringLiteral("dfu-util")), R"sh(dir=$(dirname "$0")
# The file an upload writes or a download reads follows -U or -D; a serial may come after it.
last=
prev=
for arg; do
    case $prev in -U|-D) last=$arg ;; esac
    prev=$arg
done
case "$*" in
    *0x1FFF7800:512*) key=otp ;;
    *0x08000000:2048*) key=fw_info ;;
    *" -U "*) key=upload ;;
    *" -D "*) key=download ;;
    *) key=list ;;
esac
printf '%s\n' "$*" >> "$dir/calls.log"
printf '%s\n' "$key" >> "$dir/kinds.log"
[ -f "$dir/$key.sh" ] && . "$dir/$key.sh"
case $key in
    otp|fw_info|upload) [ -e "$last" ] && printf '%s\n' "$last" >> "$dir/stale.log" ;;
esac
[ -f "$dir/$key.out" ] && cat "$dir/$key.out"
[ -f "$dir/$key.bin" ] && cp "$dir/$key.bin" "$last"
[ -f "$dir/$key.rc" ] && exit "$(cat "$dir/$key.rc")"
exit 0
)sh");
        DFU::Command::path = dir.path();
    }
    FakeDfuUtil(const FakeDfuUtil&) = delete;
    FakeDfuUtil& operator=(const FakeDfuUtil&) = delete;

    bool isValid() const { return dir.isValid() && ready; }

    // The bytes the tool copies to the file named by its last argument.
    void writes(Call call, const QByteArray& bytes) { put(name(call) + ".bin", bytes); }
    void prints(Call call, const QByteArray& text) { put(name(call) + ".out", text); }
    void exits_with(Call call, int code) { put(name(call) + ".rc", QByteArray::number(code)); }
    // Shell lines run first on such a call, e.g. to hang or to signal the caller ($PPID).
    void runs(Call call, const QByteArray& shell) { put(name(call) + ".sh", shell); }

    // One line per run: the arguments joined by spaces.
    QStringList calls() const { return lines("calls.log"); }
    // One line per run: "otp", "fw_info", "upload", "download" or "list".
    QStringList kinds() const { return lines("kinds.log"); }
    // Target files that already existed when an upload started.
    QStringList stale_targets() const { return lines("stale.log"); }

private:
    static QString name(Call call) {
        switch (call) {
        case Call::otp:
            return QStringLiteral("otp");
        case Call::fw_info:
            return QStringLiteral("fw_info");
        case Call::upload:
            return QStringLiteral("upload");
        case Call::download:
            return QStringLiteral("download");
        case Call::list:
            break;
        }
        return QStringLiteral("list");
    }
    void put(const QString& file_name, const QByteArray& bytes) {
        QFile file(dir.filePath(file_name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
    QStringList lines(const QString& file_name) const {
        QFile file(dir.filePath(file_name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir dir;
    CommandTableGuard table;
    bool ready = false;
};
