#include "app/persistence/box/box_file.h"

#include "app/persistence/box/box_error.h"
#include "app/utils/logger.h"
#include "platform/common/replace_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace box {

namespace {

constexpr mode_t kUserOnlyFile = 0600;

QByteArray native(const QString& path) { return QFile::encodeName(path); }

BoxError systemError(const QString& what, const QString& path, int error) {
    return BoxError(
        QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))));
}

void createFolder(const QString& folder) {
    if (QFileInfo(folder).isDir()) {
        return;
    }
    if (!QDir().mkpath(folder) || ::chmod(native(folder).constData(), 0700) != 0) {
        throw systemError(QStringLiteral("Cannot create the folder"), folder, errno);
    }
}

// Takes the exclusive lock without waiting. The lock file may be removed by its previous holder
// between our open and our lock; then the lock we got guards nothing and we start over.
FileDescriptor acquireLock(const QString& lockPath) {
    const QByteArray path = native(lockPath);
    for (int attempt = 0; attempt < 16; ++attempt) {
        FileDescriptor fd(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, kUserOnlyFile));
        if (!fd.isValid()) {
            throw systemError(QStringLiteral("Cannot open the lock file"), lockPath, errno);
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                throw BoxError(QStringLiteral("The box is locked by another process: %1").arg(lockPath));
            }
            throw systemError(QStringLiteral("Cannot lock"), lockPath, errno);
        }
        struct stat held {};
        struct stat current {};
        if (::fstat(fd.get(), &held) == 0 && ::stat(path.constData(), &current) == 0 &&
            held.st_dev == current.st_dev && held.st_ino == current.st_ino) {
            return fd;
        }
    }
    throw BoxError(QStringLiteral("Cannot take the lock, the lock file keeps changing: %1").arg(lockPath));
}

void writeAll(int fd, const QByteArray& bytes, qint64 offset, const QString& path) {
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t count =
            ::pwrite(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written),
                     static_cast<off_t>(offset + written));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            throw systemError(QStringLiteral("Cannot write"), path, count < 0 ? errno : ENOSPC);
        }
        written += count;
    }
}

} // namespace

BoxFile::BoxFile(const QString& folder, const QString& name)
    : folder_(folder), dataPath_(folder + "/" + name + ".box"), compactionPath_(dataPath_ + "c"),
      lockPath_(folder + "/" + name + ".lock") {
    createFolder(folder_);
    // The lock comes first, so that a second opener never touches the files of an open box.
    lock_ = acquireLock(lockPath_);
    try {
        settleCompactionLeftover();
        openDataFile();
    } catch (...) {
        close();
        throw;
    }
}

BoxFile::~BoxFile() { close(); }

void BoxFile::settleCompactionLeftover() {
    const QByteArray data = native(dataPath_);
    const QByteArray compaction = native(compactionPath_);
    if (::access(data.constData(), F_OK) == 0) {
        if (::unlink(compaction.constData()) != 0 && errno != ENOENT) {
            throw systemError(QStringLiteral("Cannot remove"), compactionPath_, errno);
        }
    } else if (::access(compaction.constData(), F_OK) == 0) {
        if (::rename(compaction.constData(), data.constData()) != 0) {
            throw systemError(QStringLiteral("Cannot restore"), compactionPath_, errno);
        }
    }
}

void BoxFile::openDataFile() {
    const QByteArray path = native(dataPath_);
    data_ = FileDescriptor(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, kUserOnlyFile));
    struct stat info {};
    if (!data_.isValid() || ::fstat(data_.get(), &info) != 0) {
        throw systemError(QStringLiteral("Cannot open"), dataPath_, errno);
    }
    if ((info.st_mode & 0077) != 0 && ::fchmod(data_.get(), kUserOnlyFile) != 0) {
        throw systemError(QStringLiteral("Cannot make private"), dataPath_, errno);
    }
    end_ = info.st_size;
}

QByteArray BoxFile::readAll() const { return read(0, end_); }

QByteArray BoxFile::read(qint64 offset, qint64 length) const {
    length = std::clamp<qint64>(end_ - offset, 0, length);
    QByteArray bytes(length, Qt::Uninitialized);
    qint64 done = 0;
    while (done < length) {
        const ssize_t count = ::pread(data_.get(), bytes.data() + done, static_cast<size_t>(length - done),
                                      static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw systemError(QStringLiteral("Cannot read"), dataPath_, errno);
        }
        if (count == 0) {
            break;
        }
        done += count;
    }
    bytes.truncate(done);
    return bytes;
}

void BoxFile::cutBack(qint64 size) {
    if (::ftruncate(data_.get(), static_cast<off_t>(size)) != 0) {
        throw systemError(QStringLiteral("Cannot cut back"), dataPath_, errno);
    }
    end_ = size;
}

void BoxFile::cutBackPendingTail() {
    if (!tailPending_) {
        return;
    }
    cutBack(end_);
    tailPending_ = false;
}

void BoxFile::append(const QByteArray& bytes) {
    cutBackPendingTail();
    try {
        writeAll(data_.get(), bytes, end_, dataPath_);
    } catch (const BoxError&) {
        // Writes go to end_ at a fixed offset, so even a tail that cannot be cut now is
        // overwritten or cut before the next append.
        tailPending_ = ::ftruncate(data_.get(), static_cast<off_t>(end_)) != 0;
        throw;
    }
    end_ += bytes.size();
}

void BoxFile::replaceWith(const QByteArray& contents) {
    const replace_file::Options options{native(QFileInfo(compactionPath_).fileName()).toStdString(),
                                        kUserOnlyFile};
    replace_file::Outcome outcome =
        replace_file::replace(native(dataPath_).toStdString(), options, [&contents](int fd) {
            return replace_file::writeAll(fd, contents.constData(), static_cast<size_t>(contents.size()));
        });
    if (!outcome.replaced()) {
        switch (*outcome.failedStep) {
        case replace_file::Step::write:
            throw systemError(QStringLiteral("Cannot write"), compactionPath_, outcome.error);
        case replace_file::Step::flush:
            throw systemError(QStringLiteral("Cannot flush"), compactionPath_, outcome.error);
        case replace_file::Step::rename:
            throw systemError(QStringLiteral("Cannot rename the compacted file over"), dataPath_,
                              outcome.error);
        default: throw systemError(QStringLiteral("Cannot create"), compactionPath_, outcome.error);
        }
    }
    // The rename cannot be undone; if the folder cannot be flushed, a crash may bring back the
    // old file, which is complete as well.
    if (!outcome.succeeded()) {
        logger::log(QStringLiteral("Cannot flush the folder %1 after compacting a box.").arg(folder_),
                    LogLevel::warning);
    }
    // The renamed descriptor is the data file now; the old one refers to the replaced file.
    data_ = std::move(outcome.file);
    end_ = contents.size();
    tailPending_ = false;
}

void BoxFile::close() {
    data_.reset();
    if (lock_.isValid()) {
        ::unlink(native(lockPath_).constData());
        lock_.reset();
    }
}

} // namespace box
