/*
 * Replaces a file through replace_file, which gets the target path, a temporary name, a mode and a
 * callback that writes the bytes to a descriptor. Qt's permission flags are first translated to
 * POSIX mode bits.
 */
#include "app/utils/atomic_file.h"

#include "platform/common/replace_file.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace atomic_file {

namespace {

mode_t modeOf(QFileDevice::Permissions permissions) {
    // Owner and user are the same person here, as QFile::setPermissions reads them.
    constexpr struct {
        QFileDevice::Permissions flags;
        mode_t mode;
    } kBits[] = {
        {QFileDevice::ReadOwner | QFileDevice::ReadUser, S_IRUSR},
        {QFileDevice::WriteOwner | QFileDevice::WriteUser, S_IWUSR},
        {QFileDevice::ExeOwner | QFileDevice::ExeUser, S_IXUSR},
        {QFileDevice::ReadGroup, S_IRGRP},
        {QFileDevice::WriteGroup, S_IWGRP},
        {QFileDevice::ExeGroup, S_IXGRP},
        {QFileDevice::ReadOther, S_IROTH},
        {QFileDevice::WriteOther, S_IWOTH},
        {QFileDevice::ExeOther, S_IXOTH},
    };
    mode_t mode = 0;
    for (const auto& bit : kBits) {
        // Either flag of an entry is enough to set its bit. The default of write(), ReadOwner with
        // WriteOwner, gives S_IRUSR | S_IWUSR, which is 0600.
        if (permissions & bit.flags) {
            mode |= bit.mode;
        }
    }
    return mode;
}

} // namespace

bool write(const QString& target, const QByteArray& content, QFileDevice::Permissions permissions) {
    // The name is built from the file name without its folder: "/data/ids.json" gives
    // "ids.json.tmp".
    const replace_file::Options options{
        QFile::encodeName(QFileInfo(target).fileName()).toStdString() + ".tmp", modeOf(permissions)};
    const replace_file::Outcome outcome =
        replace_file::replace(QFile::encodeName(target).toStdString(), options, [&content](int fd) {
            return replace_file::writeAll(fd, content.constData(), static_cast<size_t>(content.size()));
        });
    return outcome.succeeded();
}

} // namespace atomic_file
