#include "app/utils/update/hand_over_note.h"

#include "app/utils/atomic_file.h"
#include "app/utils/logger.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

namespace hand_over_note {

namespace {

QString notePath(const QString& supportDirectory) { return supportDirectory + "/update_hand_over.json"; }

// The same manifest gives the same digest in every run of the same launcher.
QString digestOf(const GetDesktopVersionReply& manifest) {
    std::string bytes;
    {
        google::protobuf::io::StringOutputStream stream(&bytes);
        google::protobuf::io::CodedOutputStream coded(&stream);
        coded.SetSerializationDeterministic(true);
        manifest.SerializeToCodedStream(&coded);
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex());
}

} // namespace

bool write(const QString& supportDirectory, const GetDesktopVersionReply& manifest) {
    const QJsonObject note{{"version", QString::fromStdString(manifest.desktopbitsversioninfo().version())},
                           {"manifest", digestOf(manifest)}};
    return atomic_file::write(notePath(supportDirectory), QJsonDocument(note).toJson(QJsonDocument::Compact));
}

void remove(const QString& supportDirectory) { QFile::remove(notePath(supportDirectory)); }

bool take(const QString& supportDirectory, const GetDesktopVersionReply& manifest) {
    QFile file(notePath(supportDirectory));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QJsonObject note = QJsonDocument::fromJson(file.read(4096)).object();
    file.close();
    if (!file.remove()) {
        logger::log("cannot remove the update's hand-over note " + file.fileName(), LogLevel::warning);
    }
    return note.value("manifest").toString() == digestOf(manifest);
}

} // namespace hand_over_note
