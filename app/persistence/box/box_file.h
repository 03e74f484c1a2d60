#pragma once

#include "platform/common/file_descriptor.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <mutex>
#include <vector>

namespace box {

// The files of one open box: "<name>.box" holding the frames, "<name>.boxc" while compacting,
// and "<name>.lock", held with an exclusive lock for as long as the box is open.
class BoxFile {
public:
    // Creates the folder (user-only) when missing, takes the lock, then settles what an
    // interrupted compaction left and opens the data file. Throws BoxError, among others when
    // another process holds the lock.
    BoxFile(const QString& folder, const QString& name);
    ~BoxFile();
    BoxFile(const BoxFile&) = delete;
    BoxFile& operator=(const BoxFile&) = delete;

    // Offsets and sizes, here and below, are as in the data file before a compaction that has
    // not been taken in yet (see compactionTakenIn), and may be used from another thread than
    // the one compacting.

    // At most length bytes from offset, fewer where the data file ends before.
    QByteArray read(qint64 offset, qint64 length) const;
    // The same into a buffer of at least length bytes; returns how many were read.
    qint64 read(qint64 offset, char* into, qint64 length) const;
    qint64 size() const;

    // Cuts the data file back to size bytes (a damaged tail found while opening).
    void cutBack(qint64 size);
    // Ends the data file at size bytes for reads and appends, leaving what follows on disk until
    // cutPendingTail or the next append cuts it off.
    void endBefore(qint64 size);
    void cutPendingTail();

    // Appends bytes with one write and returns the offset they went to. On failure the file is
    // cut back to its former end, so that no part of a failed append can hide later frames, and
    // BoxError is thrown.
    qint64 append(const QByteArray& bytes);

    // One frame in the data file.
    struct Frame {
        qint64 offset = 0;
        std::uint32_t length = 0;
    };

    // Makes the data file the frames given (all below snapshotEnd, in file order) followed by
    // everything appended from snapshotEnd on, crash-safely: the compaction file is written and
    // flushed, renamed over the data file, and the folder is flushed. Appends and reads may go
    // on from another thread meanwhile; they wait only while the bytes appended since
    // snapshotEnd are copied and the file is renamed. On failure the data file stays as it was
    // and BoxError is thrown.
    void compact(const std::vector<Frame>& frames, qint64 snapshotEnd);
    // The caller has moved its offsets to the compacted file: offsets are in it from now on, and
    // the replaced file is let go.
    void compactionTakenIn();

    // Closes the data file, then removes the lock file while still holding it, then releases it.
    void close();

private:
    void settleCompactionLeftover();
    void openDataFile();
    void cutBackPendingTail();
    qint64 readRange(int fd, qint64 offset, char* into, qint64 length) const;
    QByteArray readRange(int fd, qint64 offset, qint64 length) const;
    void flushFolder() const;

    QString folder_;
    QString dataPath_;
    QString compactionPath_;
    QString lockPath_;
    FileDescriptor lock_;
    // Guards what follows against a compaction on another thread.
    mutable std::mutex mutex_;
    FileDescriptor data_;
    qint64 end_ = 0;
    bool tailPending_ = false; // a failed append left bytes that could not be cut off yet
    // Between a compaction's rename and its taking in: the replaced file, still read for the
    // frames below replacedEnd_ (the compaction's snapshot end), and how far later frames moved
    // towards the front (from an offset in the data file to what the caller knows it by).
    FileDescriptor replaced_;
    qint64 replacedEnd_ = 0;
    qint64 compactionShift_ = 0;
};

} // namespace box
