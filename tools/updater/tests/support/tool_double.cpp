/*
 * Builds a temporary directory with one shell script in it and steers that script through files
 * beside it. The setters write or remove these files, the script looks for them during each run,
 * and the queries read back what it left: the log, the flash and the marks of held or armed runs.
 * The script names the command from its arguments and logs the run, then looks in turn for an
 * armed kill, a hold, lines to run first, output to print, bytes to write and an exit code.
 */
#include "support/tool_double.h"

#include "support/unit_records.h"

#include <QFile>
#include <QSaveFile>

#include <signal.h>
#include <sys/types.h>

#include <utility>

namespace {

// The commands the script tells apart, by the names it logs.
const std::pair<DFU::CmdID, const char*> command_names[] = {
    {DFU::CmdID::version, "version"},       {DFU::CmdID::list, "list"},
    {DFU::CmdID::upload_OTP, "upload_OTP"}, {DFU::CmdID::upload_FW_info, "upload_FW_info"},
    {DFU::CmdID::upload_FW, "upload_FW"},   {DFU::CmdID::download_FW, "download_FW"},
};

// The name is both the stem of the command's override files and the word the script logs, so the
// table and the script's "kind" values must agree. A command outside the table aborts the test.
QString name_of(DFU::CmdID command) {
    for (const auto& [id, name] : command_names) {
        if (id == command) {
            return QString::fromLatin1(name);
        }
    }
    qFatal("The tool double cannot tell command %d from its arguments", int(command));
}

// Files beside the script, per command name: .out/.err (printed), .bin (written), .none (writes
// nothing), .rc (exit code), .sh (run first), .hold/.held, .armed.
const QByteArray script = R"sh(
op= area= target= prev=
for arg; do
    case $prev in
    -U | -D) target=$arg ;;
    -s) area=$arg ;;
    *) case $arg in -l | -V | -U | -D) op=$arg ;; esac ;;
    esac
    prev=$arg
done
case $op$area in
-l) kind=list ;;
-V) kind=version ;;
-D0x08000000:leave) kind=download_FW ;;
-U0x1FFF7800:512) kind=upload_OTP ;;
-U0x08000000:2048) kind=upload_FW_info ;;
-U0x08000000:*) kind=upload_FW ;;
*) kind=other ;;
esac

# One line per run, written at once so that a reader never sees half of it.
line=$kind
for arg; do line="$line	$arg"; done
printf '%s\n' "$line" >> "$d/calls.log"
case $kind in upload_*) if [ -e "$target" ]; then printf '%s\n' "$target" >> "$d/stale.log"; fi ;; esac

# Nothing but builtins before the answer, unless armed or held: once sh has started a command
# it unblocks the signals its caller blocked, which dfu-util would keep blocked.
if [ -e "$d/$kind.armed" ] && mv "$d/$kind.armed" "$d/fired" 2>/dev/null; then
    echo $$ > "$d/pid.new" && mv "$d/pid.new" "$d/pid"
    exec sleep 600
fi
# A held run ends its wait with the test process too.
while [ -e "$d/$kind.hold" ] && kill -0 "$PPID" 2>/dev/null; do : > "$d/$kind.held"; sleep 0.01; done
if [ -f "$d/$kind.sh" ]; then . "$d/$kind.sh"; fi

if [ -f "$d/$kind.out" ]; then
    cat "$d/$kind.out"
    cat "$d/$kind.err" >&2
else
    case $kind in
    list) cat "$d/listing.txt" ;;
    download_FW) printf 'Download\t[=========================] 100%%\n' ;;
    other) printf 'The tool double knows no command with the arguments %s\n' "$*" >&2 ;;
    esac
fi

status=0
if [ -e "$d/$kind.none" ]; then
    :
elif [ "$kind" = download_FW ]; then
    source=$target
    if [ -f "$d/$kind.bin" ]; then source="$d/$kind.bin"; fi
    { cp "$source" "$d/flash.new" && mv "$d/flash.new" "$d/flash.bin"; } || status=1
else
    case $kind in
    upload_*)
        if [ -f "$d/$kind.bin" ]; then
            cat "$d/$kind.bin"
        else
            case $kind in
            upload_OTP) cat "$d/otp.bin" ;;
            upload_FW_info) head -c 2048 "$d/flash.bin" ;;
            upload_FW) head -c "${area#*:}" "$d/flash.bin" ;;
            esac
        fi > "$target" || status=1
        ;;
    other) status=64 ;;
    esac
fi
if [ -f "$d/$kind.rc" ]; then exit "$(cat "$d/$kind.rc")"; fi
exit $status
)sh";

} // namespace

ToolDouble::ToolDouble() {
    // The assignment of d goes ahead of the script text, which reaches its files only through
    // "$d".
    if (!dir.isValid() ||
        !write_fake_tool(program(), "d=" + sh_quoted(dir.path()) + "\n" + script)) {
        qFatal("cannot write the tool double in %s", qPrintable(dir.path()));
    }
    // Written once, as reset() leaves this image alone.
    write("firmware.bin", unit_records::firmware_image(36, "2.1.0"));
    reset();
    DFU::Command::path = dir.path();
}

ToolDouble::~ToolDouble() {
    // An armed run sleeps for up to 600 seconds, so it is ended here, while the directory with its
    // process id still exists.
    kill_waiting_run();
}

void ToolDouble::reset() {
    // Comes first because it also removes the pid file, without which run_is_waiting() is false
    // again.
    kill_waiting_run();
    for (const auto& [command, name] : command_names) {
        answers_normally(command);
        release(command);
        QFile::remove(path(command, ".armed"));
    }
    set_units({});
    set_otp(unit_records::unit_otp_area(36));
    set_flash(unit_records::firmware_image(36, "2.0.0"));
    // An empty log reads back as no entries: splitting it gives one empty element, which lines()
    // drops.
    write("calls.log", "");
    write("stale.log", "");
}

void ToolDouble::set_units(const QStringList& serials) {
    QStringList lines;
    for (const QString& serial : serials) {
        lines += unit_records::listing_lines(serial);
    }
    set_listing_lines(lines);
}

void ToolDouble::set_listing_lines(const QStringList& lines) {
    QByteArray text;
    for (const QString& line : lines) {
        text += line.toUtf8() + '\n';
    }
    write("listing.txt", text);
}

void ToolDouble::set_otp(const QByteArray& area) {
    write("otp.bin", area);
}

void ToolDouble::set_flash(const QByteArray& content) {
    write("flash.bin", content);
}

QByteArray ToolDouble::flash() const {
    QFile file(path("flash.bin"));
    // A flash file that cannot be opened gives the same empty result as an empty flash.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString ToolDouble::desired_image_path() const {
    return path("firmware.bin");
}

QString ToolDouble::readback_path() const {
    // Only names a place in the directory; nothing is created there until an upload writes to it.
    return path("uploaded_FW.bin");
}

void ToolDouble::prints(DFU::CmdID command, const QByteArray& output,
                        const QByteArray& error_output) {
    // The script tests for .out alone and then prints both files, so .err has to be in place
    // before .out appears.
    write(name_of(command) + ".err", error_output);
    write(name_of(command) + ".out", output);
}

void ToolDouble::writes(DFU::CmdID command, const QByteArray& bytes) {
    // The script looks for .none before .bin, so a leftover .none would keep these bytes from
    // being used.
    QFile::remove(path(command, ".none"));
    write(name_of(command) + ".bin", bytes);
}

void ToolDouble::writes_nothing(DFU::CmdID command) {
    QFile::remove(path(command, ".bin"));
    write(name_of(command) + ".none", "");
}

void ToolDouble::exits_with(DFU::CmdID command, int code) {
    // The script reads this last, after printing and writing, so a run given a failure code still
    // leaves its output and its target file behind. To fail without writing, combine it with
    // writes_nothing().
    write(name_of(command) + ".rc", QByteArray::number(code));
}

void ToolDouble::runs_first(DFU::CmdID command, const QByteArray& shell) {
    // The script sources these lines in its own shell, so they can use its variables, such as $d
    // and $target, and an "exit" in them ends the run before it answers.
    write(name_of(command) + ".sh", shell);
}

void ToolDouble::answers_normally(DFU::CmdID command) {
    // Holds and armed kills are not among these suffixes, so they outlast this call; reset()
    // clears them separately.
    for (const char* suffix : {".out", ".err", ".bin", ".none", ".rc", ".sh"}) {
        QFile::remove(path(command, suffix));
    }
}

void ToolDouble::hold(DFU::CmdID command) {
    // A wait that ended after a release may have marked the command once more.
    QFile::remove(path(command, ".held"));
    write(name_of(command) + ".hold", "");
}

void ToolDouble::release(DFU::CmdID command) {
    // The hold goes first: a waiting run marks itself again about every 10 ms while .hold exists,
    // and would soon bring back a .held removed before it.
    QFile::remove(path(command, ".hold"));
    QFile::remove(path(command, ".held"));
}

bool ToolDouble::is_held(DFU::CmdID command) const {
    return QFile::exists(path(command, ".held"));
}

void ToolDouble::arm_kill(DFU::CmdID command) {
    // The run that takes the kill moves this file away, so one call arms one run, and later runs
    // answer as usual.
    write(name_of(command) + ".armed", "");
}

bool ToolDouble::run_is_waiting() const {
    // The script moves the file into place when it is complete, so once it exists the process id
    // can be read.
    return QFile::exists(path("pid"));
}

bool ToolDouble::kill_waiting_run() {
    QFile file(path("pid"));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // The script records its own id and then replaces itself with sleep through exec, so the id
    // still names the waiting process. Text that is no number gives 0, which the check below
    // rejects, as kill() with 0 would signal the test's own process group.
    const pid_t pid = file.readAll().trimmed().toInt();
    file.close();
    // Removed before the signal, so a second call returns false and cannot hit a later process
    // that was given the same id.
    file.remove();
    return pid > 0 && ::kill(pid, SIGKILL) == 0;
}

QString ToolDouble::program() const {
    return path("dfu-util");
}

QStringList ToolDouble::commands() const {
    QStringList names;
    for (const Run& run : log()) {
        names << run.command;
    }
    return names;
}

QStringList ToolDouble::command_lines() const {
    QStringList lines;
    for (const Run& run : log()) {
        lines << run.arguments.join(' ');
    }
    return lines;
}

int ToolDouble::runs(DFU::CmdID command) const {
    const QString name = name_of(command);
    int count = 0;
    for (const Run& run : log()) {
        count += run.command == name ? 1 : 0;
    }
    return count;
}

QStringList ToolDouble::last_arguments(DFU::CmdID command) const {
    const QString name = name_of(command);
    QStringList last;
    for (const Run& run : log()) {
        if (run.command == name) {
            // Later runs overwrite earlier ones. The result is empty when the command never ran,
            // just as for a run without arguments; runs() tells the two apart.
            last = run.arguments;
        }
    }
    return last;
}

QStringList ToolDouble::stale_targets() const {
    return lines("stale.log");
}

QList<ToolDouble::Run> ToolDouble::log() const {
    QList<Run> runs;
    const QStringList entries = lines("calls.log");
    for (const QString& entry : entries) {
        // Tabs part the fields, so arguments with spaces stay whole: "list", tab, "-l" becomes the
        // command "list" with the one argument "-l".
        QStringList fields = entry.split('\t');
        const QString command = fields.takeFirst();
        runs << Run{command, fields};
    }
    return runs;
}

QStringList ToolDouble::lines(const QString& name) const {
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // For example, "a\nb\n" splits into "a", "b" and "", while "a\nb" splits into "a" and "b"; the
    // first yields both lines, the second only "a" until its newline arrives.
    QStringList result = QString::fromUtf8(file.readAll()).split('\n');
    // The last element is empty or a line still being written.
    result.removeLast();
    return result;
}

QString ToolDouble::path(const QString& name) const {
    return dir.filePath(name);
}

QString ToolDouble::path(DFU::CmdID command, const QString& suffix) const {
    return path(name_of(command) + suffix);
}

void ToolDouble::write(const QString& name, const QByteArray& content) const {
    // Replaced in one step, so that a run never reads half a file.
    QSaveFile file(path(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
        !file.commit()) {
        qFatal("cannot write %s", qPrintable(path(name)));
    }
}
