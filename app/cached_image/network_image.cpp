/*
 * Loads pictures from the network and keeps them decoded in a size-bounded memory cache, which
 * CachedImage::load fills too, under keys with another prefix.
 */
#include "app/cached_image/network_image.h"

#include "app/cached_image/image_fetch.h"

#include <QCache>

namespace image_memory {

namespace {

// A 1920 x 1080 picture at 4 bytes a pixel costs 8,294,400, so 16 of them fit.
constexpr qsizetype kMaxBytes = 128 * 1024 * 1024;

QCache<QString, QImage>& cache() {
    static QCache<QString, QImage> pictures(kMaxBytes);
    return pictures;
}

} // namespace

// The cache owns the picture and a later insert may delete it, so callers copy it at once.
const QImage* find(const QString& key) { return cache().object(key); }

void insert(const QString& key, const QImage& image) {
    // The cost is at least 1, even for a null image.
    cache().insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes()));
}

void clear() { cache().clear(); }

} // namespace image_memory

namespace network_image {

QCoro::Task<QImage> load(QString url) {
    const QString key = "network:" + url;
    if (const QImage* known = image_memory::find(key)) {
        co_return *known;
    }
    const QByteArray bytes = co_await image_fetch::fetch(QUrl(url));
    QImage image = image_fetch::decode(bytes);
    if (image.isNull()) {
        throw image_fetch::ImageLoadError("The picture does not decode: " +
                                          QUrl(url).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    }
    image_memory::insert(key, image);
    co_return image;
}

} // namespace network_image
