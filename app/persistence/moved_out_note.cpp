#include "app/persistence/moved_out_note.h"

#include "app/persistence/box/box.h"
#include "app/persistence/box/box_error.h"
#include "app/utils/atomic_file.h"

#include <QFile>
#include <sys/stat.h>

namespace moved_out_note {

namespace {

QString pathIn(const QString& folder) { return folder + "/moved-out-message-boxes.txt"; }

bool isBoxName(const QByteArray& name) {
    try {
        return box::Box::normalizedName(QString::fromUtf8(name)) == QString::fromUtf8(name);
    } catch (const box::BoxError&) {
        return false;
    }
}

} // namespace

std::optional<FileIdentity> identityOf(const QString& folder, const QString& boxName) {
    const QString data = folder + "/" + box::Box::normalizedName(boxName) + ".box";
    struct stat info {};
    if (::stat(QFile::encodeName(data).constData(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::int64_t>(info.st_size), static_cast<std::uint64_t>(info.st_ino)};
}

std::map<QString, FileIdentity> read(const QString& folder) {
    QFile note(pathIn(folder));
    std::map<QString, FileIdentity> boxes;
    if (!note.open(QIODevice::ReadOnly)) {
        return boxes;
    }
    for (const QByteArray& line : note.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 3 || !isBoxName(parts[0])) {
            continue;
        }
        bool sizeRead = false;
        bool inodeRead = false;
        const FileIdentity identity{parts[1].toLongLong(&sizeRead), parts[2].toULongLong(&inodeRead)};
        if (sizeRead && inodeRead && identity.size >= 0) {
            boxes[QString::fromUtf8(parts[0])] = identity;
        }
    }
    return boxes;
}

bool write(const QString& folder, const std::map<QString, FileIdentity>& boxes) {
    QByteArray content;
    for (const auto& [name, identity] : boxes) {
        content += name.toUtf8() + ' ' + QByteArray::number(static_cast<qlonglong>(identity.size)) + ' ' +
                   QByteArray::number(static_cast<qulonglong>(identity.inode)) + '\n';
    }
    return atomic_file::write(pathIn(folder), content);
}

} // namespace moved_out_note
