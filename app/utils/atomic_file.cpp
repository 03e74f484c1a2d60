#include "app/utils/atomic_file.h"

#include "platform/common/file_descriptor.h"

#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <unistd.h>

namespace atomic_file {

namespace {

bool syncFolder(const QString& folder) {
    const FileDescriptor fd(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.isValid() && ::fsync(fd.get()) == 0;
}

bool writeAndSync(QFile& file, const QByteArray& content) {
    return file.write(content) == content.size() && file.flush() && ::fsync(file.handle()) == 0;
}

} // namespace

bool write(const QString& target, const QByteArray& content, QFileDevice::Permissions permissions) {
    const QString temporary = target + ".tmp";
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.setPermissions(permissions) ||
        !writeAndSync(file, content)) {
        file.remove();
        return false;
    }
    file.close();
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    return syncFolder(QFileInfo(target).absolutePath());
}

} // namespace atomic_file
