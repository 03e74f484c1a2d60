#include "app/cached_image/image_fetch.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

namespace image_fetch {

NetworkImageLoadError::NetworkImageLoadError(int statusCode, const QUrl& uri)
    : ImageLoadError(QStringLiteral("HTTP request failed, statusCode: %1, %2")
                         .arg(statusCode)
                         .arg(uri.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery))),
      statusCode_(statusCode) {}

QNetworkAccessManager& httpClient() {
    static QPointer<QNetworkAccessManager> client;
    if (!client) {
        client = new QNetworkAccessManager(QCoreApplication::instance());
    }
    return *client;
}

bool isFetchable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.isRelative() && (scheme == u"http" || scheme == u"https") &&
           !url.host().isEmpty();
}

namespace {

// Query strings may carry signatures; they stay out of error texts.
QString shown(const QUrl& url) { return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery); }

} // namespace

QCoro::Task<QByteArray> fetch(QUrl url, qint64 maxBytes) {
    if (!isFetchable(url)) {
        throw ImageLoadError("Not an http or https address: " + shown(url));
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        httpClient().get(request), [](QNetworkReply* r) { r->deleteLater(); });
    QNetworkReply* raw = reply.get();
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(raw, &QNetworkReply::redirected, raw, [raw](const QUrl& target) {
        if (isFetchable(target)) {
            emit raw->redirectAllowed();
        } else {
            raw->abort();
        }
    });
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                     [raw, tooLarge, maxBytes](qint64 received, qint64 total) {
                         if (received > maxBytes || total > maxBytes) {
                             *tooLarge = true;
                             raw->abort();
                         }
                     });
    co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));
    if (*tooLarge) {
        throw ImageLoadError("CachedImage is larger than the limit: " + shown(url));
    }
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw ImageLoadError("Network error for " + shown(url) + ": " + raw->errorString());
    }
    if (status.toInt() != 200) {
        throw NetworkImageLoadError(status.toInt(), raw->url());
    }
    QByteArray body = raw->readAll();
    if (body.size() > maxBytes) {
        throw ImageLoadError("CachedImage is larger than the limit: " + shown(url));
    }
    if (body.isEmpty()) {
        throw ImageLoadError("CachedImage is an empty file: " + shown(raw->url()));
    }
    co_return body;
}

QImage decode(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

} // namespace image_fetch
