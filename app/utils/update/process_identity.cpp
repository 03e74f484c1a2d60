#include "app/utils/update/process_identity.h"

#include <QFile>

namespace {

QString currentBoot() {
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QString();
}

struct ProcessState {
    char state = '?';
    qint64 startTicks = 0;
};

// From /proc/<pid>/stat: the fields after the command's closing parenthesis (the command itself
// may hold blanks and parentheses).
std::optional<ProcessState> stateOf(qint64 pid) {
    QFile file("/proc/" + QString::number(pid) + "/stat");
    if (pid <= 0 || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray line = file.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    // The state is the third field of the line and the start time the twenty-second.
    constexpr qsizetype kState = 0;
    constexpr qsizetype kStartTime = 19;
    bool ok = false;
    const qint64 start = fields.size() > kStartTime ? fields[kStartTime].toLongLong(&ok) : 0;
    if (!ok || fields[kState].isEmpty()) {
        return std::nullopt;
    }
    return ProcessState{fields[kState].front(), start};
}

} // namespace

std::optional<ProcessIdentity> ProcessIdentity::of(qint64 pid) {
    const std::optional<ProcessState> state = stateOf(pid);
    const QString boot = currentBoot();
    if (!state || boot.isEmpty()) {
        return std::nullopt;
    }
    return ProcessIdentity{pid, state->startTicks, boot};
}

bool ProcessIdentity::isRunning() const {
    if (boot != currentBoot()) {
        return false;
    }
    const std::optional<ProcessState> state = stateOf(pid);
    // A zombie has ended; only its parent has not asked how yet.
    return state && state->startTicks == startTicks && state->state != 'Z' && state->state != 'X';
}
