#pragma once

#include <QString>

// A file system of the given type ("btrfs", "ext4", ...) made in a sparse image file and
// loop-mounted at a folder, as a user's disk of that kind: it needs the rights to mount and a
// loop device (root, as in CI) and the type's mkfs program. `failure()` says why there is none; a
// test then skips with that text.
class LoopDisk {
public:
    LoopDisk(const QString& folder, const QString& type);
    ~LoopDisk();
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    QString failure() const { return failure_; }

private:
    QString folder_;
    QString image_;
    QString failure_;
    bool mounted_ = false;
};
