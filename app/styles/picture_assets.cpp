#include "app/styles/picture_assets.h"

#include <QDir>

namespace picture_assets {

namespace {

QString& folder() {
    static QString assets;
    return assets;
}

} // namespace

void setFolder(const QString& engineAssetsFolder) { folder() = engineAssetsFolder; }

QImage load(const QString& key) {
    const QString relative = QDir::cleanPath(key);
    if (folder().isEmpty() || QDir::isAbsolutePath(relative) || relative.startsWith(u"..")) {
        return {};
    }
    return QImage(QDir(folder()).filePath(relative));
}

} // namespace picture_assets
