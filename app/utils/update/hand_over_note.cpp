#include "app/utils/update/hand_over_note.h"

#include "app/utils/atomic_file.h"
#include "app/utils/logger.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace hand_over_note {

namespace {

QString notePath(const QString& supportDirectory) { return supportDirectory + "/update_hand_over.json"; }

} // namespace

bool write(const QString& supportDirectory, const GetDesktopVersionReply& manifest) {
    const QJsonObject note{{"version", QString::fromStdString(manifest.desktopbitsversioninfo().version())}};
    return atomic_file::write(notePath(supportDirectory), QJsonDocument(note).toJson(QJsonDocument::Compact));
}

void remove(const QString& supportDirectory) { QFile::remove(notePath(supportDirectory)); }

std::optional<Note> take(const QString& supportDirectory) {
    QFile file(notePath(supportDirectory));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QJsonObject note = QJsonDocument::fromJson(file.read(4096)).object();
    file.close();
    if (!file.remove()) {
        logger::log("cannot remove the update's hand-over note " + file.fileName() +
                        ": it is left alone and this start updates as usual",
                    LogLevel::warning);
        return std::nullopt;
    }
    return Note{note.value("version").toString()};
}

} // namespace hand_over_note
