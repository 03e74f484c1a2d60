#include "tests/support/small_disk.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

QString fillerOf(const QString& folder) { return folder + "/.filler"; }

} // namespace

SmallDisk::SmallDisk(const QString& folder, qint64 bytes) : folder_(folder) {
    QDir().mkpath(folder);
    options_ = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options_.constData()) != 0) {
        failure_ = QStringLiteral("cannot mount a small file system at %1 (%2): the test needs the rights "
                                  "to mount a tmpfs, as root has")
                       .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    if (mounted_) {
        // Lazily: a process of the test that still holds a file there must not keep it mounted.
        ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
}

bool SmallDisk::fill() {
    const int fd =
        ::open(QFile::encodeName(fillerOf(folder_)).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) {
        return false;
    }
    static const QByteArray block(64 * 1024, 'x');
    bool full = false;
    for (qsizetype size = block.size(); size > 0 && !full;) {
        const ssize_t written = ::write(fd, block.constData(), static_cast<size_t>(size));
        if (written < 0 && errno == ENOSPC) {
            // Smaller pieces take what is left of the last page.
            size = size > 1 ? size / 2 : 0;
            full = size == 0;
        } else if (written < 0 && errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return full;
}

void SmallDisk::release() { QFile::remove(fillerOf(folder_)); }

bool SmallDisk::setSize(qint64 bytes) {
    options_ = "size=" + QByteArray::number(bytes) + ",mode=0700";
    return setReadOnly(false);
}

bool SmallDisk::setReadOnly(bool readOnly) {
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    return ::mount("tmpfs", QFile::encodeName(folder_).constData(), "tmpfs", flags, options_.constData()) ==
           0;
}
