#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace test_env {

// The process's soft limit on open descriptors, from the system's account of it; -1 when the
// process is gone.
inline qint64 softDescriptorLimitOf(qint64 pid) {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray label = "Max open files";
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (line.startsWith(label)) {
            return line.mid(label.size()).simplified().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

} // namespace test_env
