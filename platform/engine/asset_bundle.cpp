/*
 * Turns an asset key into a file under one folder and reads it, refusing whatever would end up
 * elsewhere. Keys are checked twice: first as text, name by name, then on disk once links are
 * resolved. read() relies on filePath() for both checks.
 */
#include "platform/engine/asset_bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace engine {

namespace {

// The key's names, or none when the key could name something outside the folder.
std::optional<QStringList> namesOf(QString key) {
    if (key.startsWith(QLatin1String("./"))) {
        key.remove(0, 2);
    }
    if (key.isEmpty() || key.startsWith('/') || key.contains('\\') || key.contains(QChar::Null)) {
        return std::nullopt;
    }
    const QStringList names = key.split('/');
    for (const QString& name : names) {
        // Splitting "images//logo.png" or "images/" leaves an empty name, so both keys are refused
        // here.
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
            return std::nullopt;
        }
    }
    return names;
}

} // namespace

AssetBundle::AssetBundle(const QString& folder) : folder_(QDir(folder).absolutePath()) {}

std::optional<QString> AssetBundle::filePath(const QString& key) const {
    const auto names = namesOf(key);
    if (!names) {
        return std::nullopt;
    }
    const QFileInfo file(folder_ + '/' + names->join('/'));
    const QString root = QFileInfo(folder_).canonicalFilePath();
    const QString resolved = file.canonicalFilePath();
    // The added '/' keeps a sibling folder out: with root /app/assets, /app/assets-old/x.png does
    // not match. A canonical path is empty when nothing exists there.
    if (root.isEmpty() || resolved.isEmpty() || !file.isFile() || !resolved.startsWith(root + '/')) {
        return std::nullopt;
    }
    return resolved;
}

std::optional<QByteArray> AssetBundle::read(const QString& key) const {
    const auto path = filePath(key);
    if (!path) {
        return std::nullopt;
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

} // namespace engine
