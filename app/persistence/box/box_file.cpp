/*
 * Keeps one box's data file on disk: takes a lock file, appends bytes at a tracked end, reads
 * ranges back and swaps in a compacted file while appends go on. Callers work in logical offsets,
 * which differ from positions in the file by compactionShift_ from the moment a compacted file is
 * renamed into place until compactionTakenIn is called. In that interval, reads are split between
 * the replaced file and the new one. A mutex guards the descriptors, the end and the shift,
 * because compact runs on a worker thread beside reads and appends.
 */
#include "app/persistence/box/box_file.h"

#include "app/persistence/box/box_error.h"
#include "app/utils/logger.h"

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

// Also passed to fchmod, because the mode given to open counts only when the file is created.
constexpr mode_t kUserOnlyFile = 0600;

QByteArray native(const QString& path) { return QFile::encodeName(path); }

BoxError systemError(const QString& what, const QString& path, int error) {
    return BoxError(QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))),
                    error);
}

// Only a folder created here is restricted to its owner; an existing one keeps its mode.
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
        // The lock belongs to this opening of the file, so a second open of the same box conflicts
        // even within one process.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                throw BoxLockedError(
                    QStringLiteral("The box is locked by another process: %1").arg(lockPath));
            }
            throw systemError(QStringLiteral("Cannot lock"), lockPath, errno);
        }
        struct stat held {};
        struct stat current {};
        // Compares the locked file with the one now at the path. If we locked inode 7 but its
        // holder has unlinked it and another opener created inode 9, the two differ and the next
        // attempt opens the path afresh.
        if (::fstat(fd.get(), &held) == 0 && ::stat(path.constData(), &current) == 0 &&
            held.st_dev == current.st_dev && held.st_ino == current.st_ino) {
            return fd;
        }
    }
    throw BoxError(QStringLiteral("Cannot take the lock, the lock file keeps changing: %1").arg(lockPath));
}

// Repeats until every byte is written, as pwrite may stop early: if 6 of 10 bytes go out, the next
// call writes the other 4 at offset + 6.
void writeAll(int fd, const QByteArray& bytes, qint64 offset, const QString& path) {
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t count =
            ::pwrite(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written),
                     static_cast<off_t>(offset + written));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A count of 0 sets no errno, so it is reported as a full disk instead of looping forever.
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
    // The destructor does not run when a constructor throws, so the lock file is removed here.
    try {
        settleCompactionLeftover();
        openDataFile();
    } catch (...) {
        close();
        throw;
    }
}

BoxFile::~BoxFile() { close(); }

// Must run before openDataFile, whose O_CREAT would make an empty data file and so turn a leftover
// worth restoring into one to delete. With a data file present the leftover may be incomplete and
// is dropped; without one it takes the data file's place.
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
    // Mode 0644 masked with 0077 leaves 0044, so group and others lose access; 0600 leaves 0 and
    // nothing is changed.
    if ((info.st_mode & 0077) != 0 && ::fchmod(data_.get(), kUserOnlyFile) != 0) {
        throw systemError(QStringLiteral("Cannot make private"), dataPath_, errno);
    }
    end_ = info.st_size;
}

// Returns fewer bytes than asked only when the file ends first; callers compare the count to
// notice it.
qint64 BoxFile::readRange(int fd, qint64 offset, char* into, qint64 length) const {
    qint64 done = 0;
    while (done < length) {
        const ssize_t count =
            ::pread(fd, into + done, static_cast<size_t>(length - done), static_cast<off_t>(offset + done));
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
    return done;
}

QByteArray BoxFile::readRange(int fd, qint64 offset, qint64 length) const {
    QByteArray bytes(length, Qt::Uninitialized);
    bytes.truncate(readRange(fd, offset, bytes.data(), length));
    return bytes;
}

QByteArray BoxFile::read(qint64 offset, qint64 length) const {
    QByteArray bytes(std::max<qint64>(length, 0), Qt::Uninitialized);
    bytes.truncate(read(offset, bytes.data(), bytes.size()));
    return bytes;
}

qint64 BoxFile::read(qint64 offset, char* into, qint64 length) const {
    const std::lock_guard lock(mutex_);
    // Nothing at or past the logical end is handed out, so a tail awaiting its cut stays
    // invisible, and an offset beyond the end reads 0 bytes.
    length = std::clamp<qint64>(end_ + compactionShift_ - offset, 0, length);
    if (!replaced_.isValid()) {
        return readRange(data_.get(), offset, into, length);
    }
    // The compacted file holds everything from replacedEnd_ on, moved; what lies below is read
    // where the caller still finds it, in the replaced file.
    qint64 done = 0;
    // With replacedEnd_ 1000 and a shift of 400, reading 200 bytes at 900 takes 100 from the
    // replaced file at 900 and 100 from the new file at 600.
    if (offset < replacedEnd_) {
        const qint64 below = std::min(length, replacedEnd_ - offset);
        done = readRange(replaced_.get(), offset, into, below);
        if (done < below) {
            return done;
        }
    }
    const qint64 from = std::max(offset, replacedEnd_);
    if (offset + length > from) {
        done += readRange(data_.get(), from - compactionShift_, into + done, offset + length - from);
    }
    return done;
}

qint64 BoxFile::size() const {
    const std::lock_guard lock(mutex_);
    return end_ + compactionShift_;
}

// The size is a logical offset. The end moves only after the file was cut, so a failure leaves it
// as it was.
void BoxFile::cutBack(qint64 size) {
    const std::lock_guard lock(mutex_);
    if (::ftruncate(data_.get(), static_cast<off_t>(size - compactionShift_)) != 0) {
        throw systemError(QStringLiteral("Cannot cut back"), dataPath_, errno);
    }
    end_ = size - compactionShift_;
}

// Moves the end without touching the file: the bytes behind it remain until cutPendingTail or the
// next append removes them.
void BoxFile::endBefore(qint64 size) {
    const std::lock_guard lock(mutex_);
    end_ = size - compactionShift_;
    tailPending_ = true;
}

void BoxFile::cutPendingTail() {
    const std::lock_guard lock(mutex_);
    cutBackPendingTail();
}

// Expects the caller to hold mutex_. The flag stays set when cutting fails, so the next append
// tries again.
void BoxFile::cutBackPendingTail() {
    if (!tailPending_) {
        return;
    }
    if (::ftruncate(data_.get(), static_cast<off_t>(end_)) != 0) {
        throw systemError(QStringLiteral("Cannot cut back"), dataPath_, errno);
    }
    tailPending_ = false;
}

// Leaves end_ unchanged on failure. The returned offset is logical, so it stays comparable with
// offsets the caller got before a compaction.
qint64 BoxFile::append(const QByteArray& bytes) {
    const std::lock_guard lock(mutex_);
    cutBackPendingTail();
    try {
        writeAll(data_.get(), bytes, end_, dataPath_);
    } catch (const BoxError&) {
        // Writes go to end_ at a fixed offset, so even a tail that cannot be cut now is
        // overwritten or cut before the next append.
        tailPending_ = ::ftruncate(data_.get(), static_cast<off_t>(end_)) != 0;
        throw;
    }
    const qint64 offset = end_ + compactionShift_;
    end_ += bytes.size();
    return offset;
}

void BoxFile::compact(const std::vector<Frame>& frames, qint64 snapshotEnd) {
    // Only a compaction replaces the descriptor, and one runs at a time.
    const int source = [this] {
        const std::lock_guard lock(mutex_);
        return data_.get();
    }();
    // Read without holding the lock: appends write at end_, which is not below snapshotEnd, so
    // these bytes stay still.
    const QByteArray current = readRange(source, 0, snapshotEnd);
    QByteArray compacted;
    // Packs the frames without gaps in the order given, which must match the moves the caller
    // computed: frames at 0 (40 bytes) and 100 (60 bytes) land at 0 and 40.
    for (const Frame& frame : frames) {
        if (frame.offset + frame.length > current.size()) {
            throw BoxError(QStringLiteral("Could not compact box: Unexpected EOF."));
        }
        compacted.append(current.constData() + frame.offset, frame.length);
    }
    const QByteArray path = native(compactionPath_);
    FileDescriptor target(::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kUserOnlyFile));
    if (!target.isValid()) {
        throw systemError(QStringLiteral("Cannot create"), compactionPath_, errno);
    }
    // Kept because target is emptied when it moves into data_, while the final flush still needs
    // the descriptor.
    const int compactedFd = target.get();
    try {
        if (::fchmod(target.get(), kUserOnlyFile) != 0) {
            throw systemError(QStringLiteral("Cannot create"), compactionPath_, errno);
        }
        writeAll(target.get(), compacted, 0, compactionPath_);
        // The bulk is flushed before appends are held back, so that they never wait for it.
        if (::fsync(target.get()) != 0) {
            throw systemError(QStringLiteral("Cannot flush"), compactionPath_, errno);
        }
        // Held until the descriptors are switched; an append slipping in after the copy below
        // would reach only the old file and be lost.
        const std::lock_guard lock(mutex_);
        const QByteArray appended = readRange(data_.get(), snapshotEnd, end_ - snapshotEnd);
        if (appended.size() != end_ - snapshotEnd) {
            throw BoxError(QStringLiteral("Could not compact box: Unexpected EOF."));
        }
        writeAll(target.get(), appended, compacted.size(), compactionPath_);
        if (::rename(path.constData(), native(dataPath_).constData()) != 0) {
            throw systemError(QStringLiteral("Cannot rename the compacted file over"), dataPath_, errno);
        }
        // With snapshotEnd 1000, 600 bytes kept and 200 appended meanwhile, end_ goes from 1200 to
        // 800 and the shift becomes 400, so size() still reports 1200.
        end_ = compacted.size() + (end_ - snapshotEnd);
        compactionShift_ = snapshotEnd - compacted.size();
        replacedEnd_ = snapshotEnd;
        // The renamed descriptor is the data file now; the old one refers to the replaced file.
        replaced_ = std::move(data_);
        data_ = std::move(target);
        // The new file received bytes only up to end_, so no tail is left to cut.
        tailPending_ = false;
    } catch (const BoxError&) {
        ::unlink(path.constData());
        throw;
    }
    // The rename cannot be undone; if the file or folder cannot be flushed, a crash may bring
    // back the old file, which is complete as well.
    if (::fsync(compactedFd) != 0) {
        logger::log(QStringLiteral("Cannot flush the compacted box file %1.").arg(dataPath_),
                    LogLevel::warning);
    }
    flushFolder();
}

// To be called once the caller has moved its own offsets to the new file; from then on logical and
// file offsets are equal again.
void BoxFile::compactionTakenIn() {
    const std::lock_guard lock(mutex_);
    replaced_.reset();
    replacedEnd_ = 0;
    compactionShift_ = 0;
}

// A rename lasts through a crash only once its folder is flushed. Failure is just logged, since
// the new file is already in use.
void BoxFile::flushFolder() const {
    const FileDescriptor folder(::open(native(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid() || ::fsync(folder.get()) != 0) {
        logger::log(QStringLiteral("Cannot flush the folder %1 after compacting a box.").arg(folder_),
                    LogLevel::warning);
    }
}

void BoxFile::close() {
    replaced_.reset();
    data_.reset();
    // The lock file is unlinked while still locked, so that an opener already holding it open
    // finds another file, or none, at the path and retries. The check also makes a second close
    // harmless.
    if (lock_.isValid()) {
        ::unlink(native(lockPath_).constData());
        lock_.reset();
    }
}

} // namespace box
