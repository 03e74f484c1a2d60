#pragma once

#include <QImage>
#include <QString>

// The pictures of the application bundle, read by key ("./assets/images/avatar.png") from the
// engine's assets folder, which the start-up names once.
namespace picture_assets {

void setFolder(const QString& engineAssetsFolder);

// The picture, or a null image when the key is not a plain relative path or nothing decodes.
QImage load(const QString& key);

} // namespace picture_assets
