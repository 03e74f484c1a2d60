#pragma once

#include <QByteArray>
#include <QString>

namespace box {

// An open file descriptor that is closed with its owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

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
    bool flushFolder() const;

    QString folder_;
    QString dataPath_;
    QString compactionPath_;
    QString lockPath_;
    UniqueFd lock_;
    UniqueFd data_;
    qint64 end_ = 0;
    bool tailPending_ = false; // a failed append left bytes that could not be cut off yet
};

} // namespace box
