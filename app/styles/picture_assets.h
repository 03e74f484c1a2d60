#pragma once

#include <QImage>
#include <QString>

// The pictures of the application bundle, read by key ("./assets/images/avatar.png") from the
// engine's assets folder, which the start-up names once.
namespace picture_assets {

void setFolder(const QString& engineAssetsFolder);

// The picture, or a null image when the key is not a plain relative path or nothing decodes.
// Each picture is decoded once per folder and shared: every caller holds the same image data
// (the same cacheKey) until it changes its copy. Safe to call from any thread.
QImage load(const QString& key);

} // namespace picture_assets
