/*
 * Remembers message boxes by the size and inode of their data files, in a text file in the user's
 * folder. read() parses it into a map, holds() compares an entry with the file on disk, and add()
 * flushes data files, updates the map and rewrites the whole note from it. The map passed to add()
 * should therefore start from what read() returned, or earlier entries are lost.
 */
#include "app/persistence/moved_out_note.h"

#include "app/persistence/box/box.h"
#include "app/persistence/box/box_error.h"
#include "app/utils/atomic_file.h"
#include "app/utils/logger.h"

#include <QFile>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace moved_out_note {

namespace {

QString pathIn(const QString& folder) { return folder + "/moved-out-message-boxes.txt"; }

QString dataFile(const QString& folder, const QString& boxName) {
    return folder + "/" + box::Box::normalizedName(boxName) + ".box";
}

// Accepts only names that normalizing leaves unchanged. A name given to add() must already have
// that form, or its line is dropped at the next read().
bool isBoxName(const QByteArray& name) {
    try {
        return box::Box::normalizedName(QString::fromUtf8(name)) == QString::fromUtf8(name);
    } catch (const box::BoxError&) {
        return false;
    }
}

// The box's data file now; none when it has none.
std::optional<FileIdentity> identityOf(const QString& folder, const QString& boxName) {
    struct stat info {};
    if (::stat(QFile::encodeName(dataFile(folder, boxName)).constData(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::int64_t>(info.st_size), static_cast<std::uint64_t>(info.st_ino)};
}

void syncToDisk(const QString& file) {
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool write(const QString& folder, const Noted& noted) {
    QByteArray content;
    for (const auto& [name, identity] : noted) {
        // One line per box, such as "general 4096 77" for a file of 4096 bytes with inode 77.
        content += name.toUtf8() + ' ' + QByteArray::number(static_cast<qlonglong>(identity.size)) + ' ' +
                   QByteArray::number(static_cast<qulonglong>(identity.inode)) + '\n';
    }
    return atomic_file::write(pathIn(folder), content);
}

} // namespace

Noted read(const QString& folder) {
    QFile note(pathIn(folder));
    Noted noted;
    if (!note.open(QIODevice::ReadOnly)) {
        return noted;
    }
    for (const QByteArray& line : note.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        // Also passes over the empty piece that split() yields after the last newline.
        if (parts.size() != 3 || !isBoxName(parts[0])) {
            continue;
        }
        bool sizeRead = false;
        bool inodeRead = false;
        const FileIdentity identity{parts[1].toLongLong(&sizeRead), parts[2].toULongLong(&inodeRead)};
        if (sizeRead && inodeRead && identity.size >= 0) {
            noted[QString::fromUtf8(parts[0])] = identity;
        }
    }
    return noted;
}

bool holds(const QString& folder, const Noted& noted, const QString& boxName) {
    const auto found = noted.find(boxName);
    // A missing data file gives no identity, which equals no noted one, so the answer is false.
    return found != noted.end() && identityOf(folder, boxName) == found->second;
}

void add(const QString& folder, Noted& noted, const QString& boxName, const QStringList& written) {
    for (const QString& name : written) {
        syncToDisk(dataFile(folder, name));
    }
    // Taken after the flush and before the note is written, so the note never reaches the disk
    // ahead of the flush attempts.
    const std::optional<FileIdentity> identity = identityOf(folder, boxName);
    if (identity) {
        noted[boxName] = *identity;
    }
    // When just the write fails, the entry stays in the caller's map although the file may lack
    // it.
    if (!identity || !write(folder, noted)) {
        logger::log(
            QStringLiteral("Cannot note that the box %1 holds no other channel's messages").arg(boxName),
            LogLevel::warning);
    }
}

} // namespace moved_out_note
