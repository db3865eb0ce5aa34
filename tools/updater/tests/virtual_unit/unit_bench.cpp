/*
 * Runs the helper and dfu-util as child processes against a temporary folder of virtual units and
 * hands back their exit code and output. Each call builds its environment anew, so the programs
 * find the units folder and the virtual libusb whatever the shell had set. Flash and OTP contents
 * are read by letting the helper dump them to a file in the same folder. Problems are reported as
 * warnings or in the result, and the calling test has to check them.
 */
#include "unit_bench.h"

#include "support/fast_temp_folder.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

UnitBench::UnitBench() : tmp_(fast_temp_folder() + "/virtual_unit-XXXXXX") {}

QString UnitBench::write_file(const QString& name, const QByteArray& content) const {
    QFile f(path(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        qWarning() << "cannot write" << f.fileName();
    return f.fileName();
}

QByteArray UnitBench::read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

static ToolRun run(const QString& program, const QStringList& args,
                   const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ToolRun r;
    // A program that does not start within 10 s or finish within 60 s is killed, and exit_code
    // keeps its default of -1. A crash gives -1 too.
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.err = "did not run: " + program.toUtf8();
        return r;
    }
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QProcessEnvironment UnitBench::tool_environment(const QStringList& extra_env) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("VIRTUAL_UNIT_TIMING");
    env.remove("VIRTUAL_UNIT_TRACE");
    env.remove("VIRTUAL_UNIT_LEAVE");
    env.insert("VIRTUAL_UNIT_DIR", units_dir());
    env.insert("LD_LIBRARY_PATH", VU_LIB_DIR);
    // Inserted last so that a caller can override the settings above. Only the first "="
    // separates: "A=b=c" sets A to "b=c".
    for (const QString& item : extra_env)
        env.insert(item.section('=', 0, 0), item.section('=', 1));
    return env;
}

ToolRun UnitBench::helper(const QStringList& args) const {
    return run(VU_HELPER, args, tool_environment());
}

ToolRun UnitBench::dfu_util(const QString& program, const QStringList& args,
                            const QStringList& extra_env) const {
    return run(program, args, tool_environment(extra_env));
}

QByteArray UnitBench::flash(const QString& serial, int size) const {
    const QString file = path("flash-dump.bin");
    // Removes the previous dump, so a failing helper yields an empty array and not old contents.
    QFile::remove(file);
    const ToolRun r = helper({"dump-flash", serial, file, "--size", QString::number(size)});
    if (r.exit_code != 0)
        qWarning() << "dump-flash failed:" << r.err;
    return read_file(file);
}

QByteArray UnitBench::otp(const QString& serial) const {
    const QString file = path("otp-dump.bin");
    QFile::remove(file);
    helper({"dump-otp", serial, file});
    return read_file(file);
}

QStringList UnitBench::found_lines(const QByteArray& listing) {
    QStringList lines;
    for (const QString& line : QString::fromUtf8(listing).split('\n')) {
        if (line.startsWith("Found DFU"))
            lines << line;
    }
    return lines;
}

QList<QPair<QString, QString>> UnitBench::tools() {
    return {{"dfu-util 0.11", DFU_UTIL_SYSTEM}, {"dfu-util 0.9", DFU_UTIL_BUNDLED}};
}

bool UnitBench::runnable(const QString& program) {
    return !program.isEmpty() && QFileInfo(program).isExecutable();
}

QByteArray UnitBench::pattern(int size, quint32 seed) {
    QByteArray bytes(size, '\0');
    quint32 x = seed * 2654435761u + 12345u;
    for (int i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps, so a seed gives the same bytes on every run. The byte is
        // taken from bits 16 to 23 because the low bits of such a generator repeat quickly.
        x = x * 1103515245u + 12345u;
        bytes[i] = char(x >> 16);
    }
    return bytes;
}
