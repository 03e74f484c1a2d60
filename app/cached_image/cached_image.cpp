/*
 * Serves the picture of an address from three sources in turn: decoded pictures in memory, a file
 * named by the CachedImageBox index, and the network. CachedImage::load drives the steps; the
 * helpers above it read the index, decode or drop a file, and store a new one. Index and file
 * failures are logged or swallowed there, so they cost a download and not the picture. The index
 * is read only after the shared database has opened.
 */
#include "app/cached_image/cached_image.h"

#include "app/cached_image/image_fetch.h"
#include "app/cached_image/network_image.h"
#include "app/persistence/box/box_error.h"
#include "app/persistence/box_database.h"
#include "app/persistence/cached_image_box.h"
#include "app/utils/atomic_file.h"
#include "app/utils/logger.h"
#include "app/utils/path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

namespace {

QString shown(const QString& url) { return QUrl(url).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery); }

// An index that cannot be read counts as one without an entry, so load goes on to the network.
std::optional<QString> entryFor(const QString& url) {
    try {
        return CachedImageBox::get(url);
    } catch (const box::BoxError& error) {
        logger::log(QStringLiteral("CachedImage: the cache index is not available: ") + error.what());
        return std::nullopt;
    }
}

// The entry goes first, and a failing index does not keep the file from being deleted.
void forget(const QString& url, const QString& file) {
    try {
        CachedImageBox::remove(url);
    } catch (const box::BoxError&) {
    }
    // Only files of our own folder are ever deleted.
    if (QFileInfo(file).absolutePath() == QDir(CachedImage::cacheFolder()).absolutePath()) {
        QFile::remove(file);
    }
}

// The picture of a usable cache file; an unusable one is dropped together with its entry.
QImage fromFile(const QString& url, const QString& file) {
    if (!QFileInfo::exists(file)) {
        forget(url, file);
        return {};
    }
    QFile source(file);
    // A file that cannot be opened gives no bytes and takes the same path as an empty one.
    const QByteArray bytes = source.open(QIODevice::ReadOnly) ? source.readAll() : QByteArray();
    QImage image = image_fetch::decode(bytes);
    if (image.isNull()) {
        logger::log((bytes.isEmpty() ? "CachedImage is an empty file: " : "CachedImage does not decode: ") +
                    logger::outside(shown(url)) + " Path: " + logger::outside(file));
        forget(url, file);
    }
    return image;
}

// The file is complete before the index names it.
void store(const QString& url, const QByteArray& bytes) {
    const QString folder = CachedImage::cacheFolder();
    try {
        path::ensurePrivateDirectory(folder);
    } catch (const std::exception& error) {
        // The picture still shows; the next load downloads it again.
        logger::log(QStringLiteral("CachedImage has no cache folder: ") + error.what());
        return;
    }
    // A fresh name for each download means that no existing cache file is written over.
    const QString file = folder + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!atomic_file::write(file, bytes)) {
        logger::log("CachedImage could not write the cache file for " + logger::outside(shown(url)));
        return;
    }
    try {
        CachedImageBox::set(url, file);
    } catch (const box::BoxError& error) {
        logger::log(QStringLiteral("CachedImage could not record the cache file: ") + error.what());
        // Without an entry nothing would ever find this file again.
        QFile::remove(file);
    }
}

} // namespace

QString CachedImage::cacheFolder() { return path::temporaryDirectory() + "/cached-images"; }

QCoro::Task<QImage> CachedImage::load() const {
    // Copied before the first wait, so the rest of the coroutine no longer needs this object.
    const QString url = url_;
    const QString key = "cached:" + url;
    if (const QImage* known = image_memory::find(key)) {
        co_return *known;
    }
    QCoro::Task<> opened = box_database::sharedDatabaseOpened();
    co_await std::move(opened);
    QImage image;
    if (const std::optional<QString> file = entryFor(url)) {
        image = fromFile(url, *file);
    }
    if (image.isNull()) {
        QCoro::Task<QByteArray> fetching = image_fetch::fetch(QUrl(url));
        const QByteArray bytes = co_await std::move(fetching);
        image = image_fetch::decode(bytes);
        if (image.isNull()) {
            throw image_fetch::ImageLoadError("CachedImage does not decode: " + shown(url));
        }
        // Another load of the same address may have stored its file during the download; its entry
        // is kept.
        if (!entryFor(url)) {
            store(url, bytes);
        }
    }
    image_memory::insert(key, image);
    co_return image;
}

// Equality compares only the address. The scale is the same constant for all, so equal sources
// still hash alike.
size_t qHash(const CachedImage& image, size_t seed) {
    return qHashMulti(seed, image.url(), CachedImage::scale);
}
