#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>
#include <stdexcept>

class QNetworkAccessManager;

// Fetching pictures by address: only absolute http or https addresses, bodies of at most
// kMaxBodyBytes, and only bytes that decode as a picture count as a picture.
namespace image_fetch {

inline constexpr qint64 kMaxBodyBytes = 20 * 1024 * 1024;

// Why a picture could not be had; the text names the address or file.
class ImageLoadError : public std::runtime_error {
public:
    explicit ImageLoadError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// Raised for an answer other than 200.
class NetworkImageLoadError : public ImageLoadError {
public:
    NetworkImageLoadError(int statusCode, const QUrl& uri);
    int statusCode() const { return statusCode_; }

private:
    int statusCode_;
};

// The one HTTP client of all pictures, made on first use (main thread). It is deleted while the
// application ends, before the application object goes; fetches still waiting then fail.
QNetworkAccessManager& httpClient();

// Whether the address may be fetched: absolute, http or https, with a host.
bool isFetchable(const QUrl& url);

// The body of a GET of the address; redirects are followed only to http or https addresses.
// Throws ImageLoadError for an address that may not be fetched, a network failure, a body over
// the limit or an empty body, NetworkImageLoadError for a status other than 200.
QCoro::Task<QByteArray> fetch(QUrl url, qint64 maxBytes = kMaxBodyBytes);

// The picture the bytes hold (turned as their orientation says), or a null image.
QImage decode(const QByteArray& bytes);

} // namespace image_fetch
