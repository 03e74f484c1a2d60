#pragma once

#include <QString>

// A small file system of its own at a folder, to fill and free as a user's disk fills and frees:
// a tmpfs mounted there, which needs the rights to mount (root, as in CI). `failure()` says why
// there is none; a test then skips with that text.
class SmallDisk {
public:
    SmallDisk(const QString& folder, qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    QString failure() const { return failure_; }

    // Takes every free byte with a file of its own; false when the disk still takes writes.
    bool fill();
    // Frees what fill took.
    void release();
    // Mounts it again read-only, or writable again; false when that fails.
    bool setReadOnly(bool readOnly);
    // Mounts it again with room for that many bytes; false when that fails.
    bool setSize(qint64 bytes);

private:
    QString folder_;
    QByteArray options_;
    QString failure_;
    bool mounted_ = false;
};
