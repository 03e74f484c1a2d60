#include "tests/support/loop_disk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <sys/mount.h>

namespace {

// What the command said when it failed; empty when it succeeded.
QString failureOf(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return program + " did not end: " + process.errorString();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return program + " failed: " + QString::fromLocal8Bit(process.readAll()).trimmed();
    }
    return {};
}

} // namespace

LoopDisk::LoopDisk(const QString& folder, const QString& type) : folder_(folder) {
    QDir().mkpath(folder);
    image_ = folder + ".image";
    const QString mkfs = QStandardPaths::findExecutable("mkfs." + type, {"/usr/sbin", "/sbin", "/usr/bin"});
    if (mkfs.isEmpty()) {
        failure_ = "no mkfs." + type + " to make a " + type + " file system (scripts/setup installs it)";
        return;
    }
    QFile image(image_);
    // Sparse: btrfs takes no less than about 114 MB, of which only what is written uses the disk.
    if (!image.open(QIODevice::WriteOnly) || !image.resize(192 << 20)) {
        failure_ = "cannot make the image " + image_ + ": " + image.errorString();
        return;
    }
    image.close();
    failure_ = failureOf(mkfs, {"-q", image_});
    if (failure_.isEmpty()) {
        failure_ = failureOf("mount", {"-t", type, "-o", "loop", image_, folder});
    }
    if (!failure_.isEmpty()) {
        failure_ = "cannot loop-mount a " + type + " file system at " + folder + " (" + failure_ +
                   "): the test needs the rights to mount and a loop device, as root has";
        return;
    }
    mounted_ = true;
}

LoopDisk::~LoopDisk() {
    if (mounted_) {
        // Lazily: a process of the test that still holds a file there must not keep it mounted; the
        // loop device goes once nothing uses it.
        ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
    QFile::remove(image_);
}
