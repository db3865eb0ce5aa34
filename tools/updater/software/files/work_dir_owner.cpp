/*
 * Builds, writes, reads back and judges the record that ties a work directory to the process that
 * made it. of_this_process() asks the system for the four values, text() sets them out one per
 * line under a fixed first line, and parse() reads those lines back in the same order.
 * owner_state() then compares a record with a fresh one of the running process, and looks up the
 * pid only after pid namespace and boot have proved equal.
 */
#include "files/work_dir_owner.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QList>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace Files {

namespace {

const QByteArray magic("korvane-upgrade work directory 1");

#ifdef Q_OS_WIN
quint64 start_time_of(qint64 pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process) {
        return 0;
    }
    FILETIME created{}, exited{}, kernel{}, user{};
    quint64 result = 0;
    if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        // The two 32-bit halves form one 64-bit count: high 1 and low 5 give 4294967301.
        result = (quint64(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    }
    CloseHandle(process);
    return result;
}
#else
// Field 22 of /proc/PID/stat, in clock ticks since boot; 0 when there is no such process.
quint64 start_time_of(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray line = stat.readAll();
    // The name in brackets may hold spaces and brackets itself.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // After the cut, index 0 holds field 3, the state letter, so field 22 is at index 19.
    return fields.size() > 19 ? fields.at(19).toULongLong() : 0;
}
#endif

QString this_boot_id() {
#ifdef Q_OS_WIN
    // Process creation times are unique across boots there.
    return QStringLiteral("-");
#else
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromLatin1(file.readLine(256)).trimmed();
#endif
}

QString this_pid_namespace() {
#ifdef Q_OS_WIN
    return QStringLiteral("-");
#else
    // The link target comes back as an absolute path; only its last part, of the form
    // pid:[number], is kept.
    return QFileInfo(QStringLiteral("/proc/self/ns/pid")).symLinkTarget().section('/', -1);
#endif
}

} // namespace

WorkDirOwner WorkDirOwner::of_this_process() {
    WorkDirOwner owner;
    owner.pid = QCoreApplication::applicationPid();
    owner.start_time = start_time_of(owner.pid);
    owner.boot_id = this_boot_id();
    owner.pid_namespace = this_pid_namespace();
    return owner;
}

QByteArray WorkDirOwner::text() const {
    return magic + "\npid " + QByteArray::number(pid) + "\nstart " +
           QByteArray::number(start_time) + "\nboot " + boot_id.toLatin1() + "\npidns " +
           pid_namespace.toLatin1() + "\n";
}

std::optional<WorkDirOwner> WorkDirOwner::parse(const QByteArray& text) {
    const QList<QByteArray> lines = text.split('\n');
    // Splitting what text() wrote gives six parts, the last one empty after the final line break.
    // Five are enough, and further lines are ignored.
    if (lines.size() < 5 || lines.at(0) != magic) {
        return std::nullopt;
    }
    WorkDirOwner owner;
    bool pid_ok = false;
    bool start_ok = false;
    // A line with another key gives an empty value, which then fails the number conversion or the
    // isEmpty() check below.
    const auto value = [&lines](int i, const QByteArray& key) {
        const QByteArray& line = lines.at(i);
        return line.startsWith(key + ' ') ? line.mid(key.size() + 1) : QByteArray();
    };
    owner.pid = value(1, "pid").toLongLong(&pid_ok);
    owner.start_time = value(2, "start").toULongLong(&start_ok);
    owner.boot_id = QString::fromLatin1(value(3, "boot"));
    owner.pid_namespace = QString::fromLatin1(value(4, "pidns"));
    if (!pid_ok || !start_ok || owner.pid <= 0 || owner.boot_id.isEmpty() ||
        owner.pid_namespace.isEmpty()) {
        return std::nullopt;
    }
    return owner;
}

OwnerState owner_state(const WorkDirOwner& owner) {
    const WorkDirOwner self = WorkDirOwner::of_this_process();
    if (owner.pid_namespace != self.pid_namespace || self.boot_id.isEmpty()) {
        return OwnerState::unknown;
    }
    if (owner.boot_id != self.boot_id) {
        // Started before the machine last started: it cannot be running.
        return OwnerState::ended;
    }
    // 0 stands for a start time that could not be read. start_time_of() also gives 0 for a process
    // that is gone, so without this check the two would match and count as running.
    if (owner.start_time == 0) {
        return OwnerState::unknown;
    }
    return start_time_of(owner.pid) == owner.start_time ? OwnerState::running : OwnerState::ended;
}

} // namespace Files
