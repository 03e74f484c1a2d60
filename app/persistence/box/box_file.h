#pragma once

#include "platform/common/file_descriptor.h"

#include <QByteArray>
#include <QString>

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

    QByteArray readAll() const;
    // At most length bytes from offset, fewer where the data file ends before.
    QByteArray read(qint64 offset, qint64 length) const;
    qint64 size() const { return end_; }

    // Cuts the data file back to size bytes (a damaged tail found while opening).
    void cutBack(qint64 size);

    // Appends bytes with one write. On failure the file is cut back to its former end, so that
    // no part of a failed append can hide later frames, and BoxError is thrown.
    void append(const QByteArray& bytes);

    // Makes contents the whole data file, crash-safely: the compaction file is written and
    // flushed, renamed over the data file, and the folder is flushed. On failure the data file
    // stays as it was.
    void replaceWith(const QByteArray& contents);

    // Closes the data file, then removes the lock file while still holding it, then releases it.
    void close();

private:
    void settleCompactionLeftover();
    void openDataFile();
    void cutBackPendingTail();

    QString folder_;
    QString dataPath_;
    QString compactionPath_;
    QString lockPath_;
    FileDescriptor lock_;
    FileDescriptor data_;
    qint64 end_ = 0;
    bool tailPending_ = false; // a failed append left bytes that could not be cut off yet
};

} // namespace box
