#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace Files {

// Written into each work directory as it is made, so that a later start can tell a directory
// of this program whose process has ended (killed, or the machine went down) from one in use,
// and from anything else of that name.
struct WorkDirOwner {
    qint64 pid = 0;
    // When the process started, as the system counts it: a pid used again by another process
    // does not make an ended owner look alive.
    quint64 start_time = 0;
    QString boot_id;
    // Process ids of another pid namespace (a container sharing the folder) say nothing here.
    QString pid_namespace;

    static WorkDirOwner of_this_process();
    static std::optional<WorkDirOwner> parse(const QByteArray& text);
    QByteArray text() const;
};

// The file the record lies in, inside the work directory.
inline constexpr char work_dir_owner_fileName[] = "owner";

enum class OwnerState { running, ended, unknown };

// `unknown` when this process cannot judge: another pid namespace, or no way to ask.
OwnerState owner_state(const WorkDirOwner& owner);

} // namespace Files
