/*
 * Stores the hand-over note as one small JSON file in the support folder and computes the MD5
 * digest that identifies a release. Writing and reading mirror each other: a field added to one
 * needs the same key in the other, and a missing key reads back as empty, zero or false.
 */
#include "app/utils/update/hand_over_note.h"

#include "app/utils/atomic_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace hand_over_note {

QString pathIn(const QString& supportDirectory) { return supportDirectory + "/update_hand_over.json"; }

QString releaseOf(const GetDesktopVersionReply& manifest) {
    const GetDesktopVersionReply::BitsVersionInfo& desktop = manifest.desktopbitsversioninfo();
    QCryptographicHash digest(QCryptographicHash::Md5);
    digest.addData(QByteArray::fromStdString(desktop.version()));
    for (const GetDesktopVersionReply::File& file : desktop.files()) {
        const std::string bytes = file.SerializeAsString();
        // The length and a colon before each file's bytes make the borders between files count:
        // "ab" then "c" is hashed as 2:ab1:c, "a" then "bc" as 1:a2:bc.
        digest.addData(QByteArray::number(static_cast<qulonglong>(bytes.size())) + ':');
        digest.addData(QByteArray::fromStdString(bytes));
    }
    return QString::fromLatin1(digest.result().toHex());
}

bool write(const QString& supportDirectory, const Note& note) {
    // The 64-bit numbers go in as text, because a JSON number held as a double is exact only up to
    // 2^53.
    QJsonObject object{{"version", note.version},
                       {"release", note.release},
                       {"at", QString::number(note.atMs)},
                       {"reported", note.reported},
                       {"interrupted", note.interrupted}};
    if (note.updater) {
        object.insert("updater", QJsonObject{{"pid", QString::number(note.updater->pid)},
                                             {"start", QString::number(note.updater->startTicks)},
                                             {"boot", note.updater->boot}});
    }
    return atomic_file::write(pathIn(supportDirectory), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<Note> read(const QString& supportDirectory) {
    QFile file(pathIn(supportDirectory));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Text that does not parse gives an empty object, hence a note with empty fields rather than
    // nullopt: the file's presence still tells of a hand-over.
    const QJsonObject object = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    Note note{object.value("version").toString(), object.value("release").toString(),
              object.value("at").toString().toLongLong(), std::nullopt, object.value("reported").toBool()};
    const QJsonObject updater = object.value("updater").toObject();
    note.interrupted = object.value("interrupted").toBool();
    if (!updater.isEmpty()) {
        note.updater =
            ProcessIdentity{updater.value("pid").toString().toLongLong(),
                            updater.value("start").toString().toLongLong(), updater.value("boot").toString()};
    }
    return note;
}

bool remove(const QString& supportDirectory) {
    const QString path = pathIn(supportDirectory);
    // Removal also fails when there was no file, which counts as success here.
    return QFile::remove(path) || !QFileInfo(path).exists();
}

} // namespace hand_over_note
