/*
 * Plays a unit through one shell script per DFU command, all working on files in a shared
 * temporary directory. The setters write the data the scripts answer with, and a download replaces
 * the flash file that later uploads read. Scripts append their name and arguments to calls.log,
 * from which the run queries are answered, and small marker files hold a run or arm it to be
 * killed. install() has to be called before the program's commands reach these scripts.
 */
#include "unit_tool.h"

#include "dfu/command.h"
#include "support/unit_records.h"

#include <QFile>
#include <QSaveFile>

#include <signal.h>
#include <sys/types.h>

UnitTool::UnitTool() {
    // Gives the scripts the data and exit code files they read without checking that they exist.
    reset();
    // The last argument names the file to write or to read.
    write_script("list", "echo list >> \"$d/calls.log\"\n"
                         "hold list\n"
                         "cat \"$d/listing.txt\"\n"
                         "exit \"$(cat \"$d/list_rc\")\"\n");
    // The run is logged before the hold, so runs() already counts a held one. A failure code other
    // than 0 prints the prepared output and leaves before the target is touched. The empty loop
    // over the arguments leaves the last one in "target".
    write_script("upload_OTP", "echo upload_OTP \"$@\" >> \"$d/calls.log\"\n"
                               "hold upload_OTP\n"
                               "rc=$(cat \"$d/otp_rc\")\n"
                               "if [ \"$rc\" != 0 ]; then\n"
                               "  cat \"$d/otp_out\"; cat \"$d/otp_err\" >&2; exit \"$rc\"\n"
                               "fi\n"
                               "for target; do :; done\n"
                               "cp \"$d/otp.bin\" \"$target\"\n");
    write_script("upload_FW_info", "echo upload_FW_info \"$@\" >> \"$d/calls.log\"\n"
                                   "for target; do :; done\n"
                                   "head -c 2048 \"$d/flash.bin\" > \"$target\"\n");
    // One loop finds both values: "0x08000000:4096" sets n to 4096, and target ends as the last
    // argument. A nonzero exit code leaves the target unwritten.
    write_script(
        "upload_FW",
        "echo upload_FW \"$@\" >> \"$d/calls.log\"\n"
        "for a; do case \"$a\" in 0x08000000:*) n=${a#0x08000000:};; esac; target=$a; done\n"
        "rc=$(cat \"$d/upload_rc\")\n"
        "if [ \"$rc\" != 0 ]; then exit \"$rc\"; fi\n"
        "head -c \"$n\" \"$d/flash.bin\" > \"$target\"\n");
    // The copy is made beside the flash and then moved over it, so a copy that fails leaves the
    // old flash whole. If download_result exists, its content ends up in the flash instead of the
    // file sent.
    write_script("download_FW",
                 "echo download_FW \"$@\" >> \"$d/calls.log\"\n"
                 "hold download_FW\n"
                 "printf 'Download\\t[=========================] 100%%\\n'\n"
                 "for source; do :; done\n"
                 "if [ -e \"$d/download_result\" ]; then source=\"$d/download_result\"; fi\n"
                 "cp \"$source\" \"$d/flash.new\" && mv \"$d/flash.new\" \"$d/flash.bin\"\n");

    write("firmware.bin", firmware_image(36, "2.1.0"));
}

void UnitTool::reset() {
    set_units({});
    set_list_exit_code(0);
    set_otp(otp_area(36));
    set_flash(firmware_image(36, "2.0.0"));
    set_upload_exit_code(0);
    // The script goes by the existence of this file, so it has to be removed; an empty one would
    // leave the flash empty after a download.
    QFile::remove(path("download_result"));
    for (const char* name : {"list", "upload_OTP", "download_FW"}) {
        release(name);
    }
    write("calls.log", "");
}

void UnitTool::install() const {
    // Each program below is given as a path into the temporary directory, so the tool directory is
    // emptied.
    DFU::Command::path.clear();
    const std::pair<DFU::CmdID, const char*> scripts[] = {
        {DFU::CmdID::list, "list"},
        {DFU::CmdID::upload_OTP, "upload_OTP"},
        {DFU::CmdID::upload_FW_info, "upload_FW_info"},
        {DFU::CmdID::upload_FW, "upload_FW"},
        {DFU::CmdID::download_FW, "download_FW"},
    };
    for (const auto& [id, name] : scripts) {
        // Changes the program's global table; commands missing from the list above keep the
        // program they had.
        DFU::commands[id].program = path(name);
    }
}

QString UnitTool::desired_image_path() const {
    return path("firmware.bin");
}

QString UnitTool::readback_path() const {
    return path("uploaded_FW.bin");
}

void UnitTool::set_units(const QStringList& serials) {
    QStringList lines;
    for (const QString& serial : serials) {
        lines += listing_lines(serial);
    }
    set_listing_lines(lines);
}

void UnitTool::set_listing_lines(const QStringList& lines) {
    QByteArray text;
    for (const QString& line : lines) {
        text += line.toUtf8() + '\n';
    }
    write("listing.txt", text);
}

void UnitTool::set_list_exit_code(int code) {
    write("list_rc", QByteArray::number(code));
}

void UnitTool::set_otp(const QByteArray& area) {
    write("otp.bin", area);
    // Ends a failure set earlier by fail_otp_read(), so the new area is what the next read
    // returns.
    write("otp_rc", "0");
}

void UnitTool::fail_otp_read(int code, const QByteArray& output, const QByteArray& error_output) {
    write("otp_out", output);
    write("otp_err", error_output);
    // Written last, so that a run that sees the failure code finds its output ready. With code 0
    // the script copies the OTP area as usual and ignores both outputs.
    write("otp_rc", QByteArray::number(code));
}

void UnitTool::set_flash(const QByteArray& content) {
    write("flash.bin", content);
}

void UnitTool::set_upload_exit_code(int code) {
    // Read by the upload_FW script alone; upload_FW_info and upload_OTP do not look at it.
    write("upload_rc", QByteArray::number(code));
}

void UnitTool::set_download_result(const QByteArray& content) {
    write("download_result", content);
}

QByteArray UnitTool::flash() const {
    QFile file(path("flash.bin"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void UnitTool::hold(const QString& command) const {
    // Takes effect for "list", "upload_OTP" and "download_FW", whose scripts call the shell
    // function hold.
    write("hold_" + command, "");
}

void UnitTool::release(const QString& command) const {
    // The waiting script recreates its held_ mark on every pass while hold_ exists, so hold_ must
    // go first.
    QFile::remove(path("hold_" + command));
    QFile::remove(path("held_" + command));
}

bool UnitTool::is_held(const QString& command) const {
    return QFile::exists(path("held_" + command));
}

int UnitTool::runs(const QString& command) const {
    int count = 0;
    for (const QStringList& call : calls()) {
        // value(0) gives an empty string for a blank log line, where indexing its empty list would
        // be out of range.
        count += call.value(0) == command ? 1 : 0;
    }
    return count;
}

QStringList UnitTool::last_arguments(const QString& command) const {
    QStringList last;
    for (const QStringList& call : calls()) {
        if (call.value(0) == command) {
            last = call.mid(1);
        }
    }
    return last;
}

QStringList UnitTool::listing_lines(const QString& serial) {
    return unit_records::listing_lines(serial);
}

QByteArray UnitTool::otp_area(quint8 type) {
    // The record goes to offset 0 here, as against the helper's default of 32.
    return unit_records::otp_area(unit_records::identity(type), 0,
                                  QByteArray::fromHex("0102030405060708"));
}

QByteArray UnitTool::blank_otp_area() {
    return QByteArray(512, '\xff');
}

QByteArray UnitTool::firmware_image(quint8 type, const QByteArray& revision) {
    const QByteArray block =
        unit_records::info_block(unit_records::identity(type), "Twel", revision);
    QByteArray image(4096, '\x5a');
    // Overwrites as many bytes as the block has, so the image stays 4096 bytes long, with filler
    // before 0x200 and after the block.
    image.replace(0x200, block.size(), block);
    return image;
}

QString UnitTool::path(const QString& name) const {
    return dir.filePath(name);
}

void UnitTool::write(const QString& name, const QByteArray& content) const {
    // Replaced in one step, so a script never reads half a file.
    QSaveFile file(path(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
        !file.commit()) {
        qFatal("cannot write %s", qPrintable(path(name)));
    }
}

void UnitTool::write_script(const QString& name, const QByteArray& body) const {
    // An armed run waits to be killed; a held run waits until the test releases it, and
    // SIGTERM ends that wait.
    if (!write_fake_tool(path(name), "d=" + sh_quoted(dir.path()) + "\n" + "if mv " +
                                         sh_quoted(path("armed_" + name)) +
                                         " \"$d/fired\" 2>/dev/null; then\n"
                                         "  echo $$ > \"$d/pid.new\" && mv \"$d/pid.new\" "
                                         "\"$d/pid\"\n"
                                         "  exec sleep 600\n"
                                         "fi\n"
                                         "hold() {\n"
                                         "  while [ -e \"$d/hold_$1\" ]; do : > \"$d/held_$1\"; "
                                         "sleep 0.01; done\n"
                                         "}\n" +
                                         body)) {
        // The check for an armed kill stands ahead of the body, where the logging is, so a run
        // that takes the kill adds no line to calls.log. Without an armed_ file the mv fails
        // quietly and the body runs.
        qFatal("cannot write %s", qPrintable(path(name)));
    }
}

void UnitTool::arm_kill(const QString& command) const {
    // The script renames this file to "fired", so each call catches a single run.
    write("armed_" + command, "");
}

bool UnitTool::run_is_waiting() const {
    return QFile::exists(path("pid"));
}

bool UnitTool::kill_waiting_run() const {
    QFile file(path("pid"));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const pid_t pid = file.readAll().trimmed().toInt();
    file.close();
    // Deleted before the signal, so the same process id is never signalled twice; a pid of 0 from
    // unreadable text is turned down below.
    file.remove();
    return pid > 0 && ::kill(pid, SIGKILL) == 0;
}

QString UnitTool::program(const QString& command) const {
    return path(command);
}

QList<QStringList> UnitTool::calls() const {
    QFile file(path("calls.log"));
    QList<QStringList> result;
    if (!file.open(QIODevice::ReadOnly)) {
        return result;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The last element is empty or a line still being written.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        // Spaces part the fields, the first being the command, so an argument comes back whole
        // only if it contains no space.
        result << QString::fromUtf8(lines[i]).split(' ', Qt::SkipEmptyParts);
    }
    return result;
}
