#pragma once

#include <QImage>
#include <QString>
#include <qcoro/qcorotask.h>

// A picture at an address, downloaded once and kept as a file of the per-user image cache; the
// shared box "cached-image" says which file holds which address. Two sources with the same
// address are equal and share one decoded picture.
class CachedImage {
public:
    explicit CachedImage(QString url) : url_(std::move(url)) {}

    const QString& url() const { return url_; }
    static constexpr double scale = 1.0;

    bool operator==(const CachedImage& other) const { return url_ == other.url_; }

    // The picture: from memory, else from its cache file, else from the network (then stored).
    // A cache file that is empty or no longer decodes is dropped and fetched again. Waits for
    // the shared database first. Throws image_fetch::ImageLoadError when there is no picture.
    QCoro::Task<QImage> load() const;

    // The folder of the cache files, in the application's temporary folder (user-only).
    static QString cacheFolder();

private:
    QString url_;
};

size_t qHash(const CachedImage& image, size_t seed = 0);
