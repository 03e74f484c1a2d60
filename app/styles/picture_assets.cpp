#include "app/styles/picture_assets.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <mutex>

namespace picture_assets {

namespace {

struct Pictures {
    std::mutex mutex;
    QString folder;
    // By cleaned key; a key that did not decode keeps its null image, so it is not read again.
    QHash<QString, QImage> decoded;
};

Pictures& pictures() {
    static Pictures shared;
    return shared;
}

} // namespace

void setFolder(const QString& engineAssetsFolder) {
    Pictures& shared = pictures();
    const std::lock_guard lock(shared.mutex);
    shared.folder = engineAssetsFolder;
    shared.decoded.clear();
}

QImage load(const QString& key) {
    const QString relative = QDir::cleanPath(key);
    Pictures& shared = pictures();
    const std::lock_guard lock(shared.mutex);
    if (shared.folder.isEmpty() || QDir::isAbsolutePath(relative) || relative.startsWith(u"..")) {
        return {};
    }
    const auto found = shared.decoded.constFind(relative);
    if (found != shared.decoded.constEnd()) {
        return *found;
    }
    // In the format the name gives: the bundled pictures are named for what they hold, and
    // detecting it would load every image plug-in, before the first frame, to ask it first.
    const QString file = QDir(shared.folder).filePath(relative);
    QImageReader reader(file, QFileInfo(file).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    shared.decoded.insert(relative, image);
    return image;
}

} // namespace picture_assets
