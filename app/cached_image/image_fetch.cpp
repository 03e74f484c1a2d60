#include "app/cached_image/image_fetch.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <coroutine>
#include <memory>
#include <qcoro/qcorotask.h>

namespace image_fetch {

NetworkImageLoadError::NetworkImageLoadError(int statusCode, const QUrl& uri)
    : ImageLoadError(QStringLiteral("HTTP request failed, statusCode: %1, %2")
                         .arg(statusCode)
                         .arg(uri.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery))),
      statusCode_(statusCode) {}

namespace {

QPointer<QNetworkAccessManager>& client() {
    static QPointer<QNetworkAccessManager> made;
    return made;
}

// Called before the application object is taken apart. A client deleted later, as one of its
// children, would leave the transfers of unfinished fetches behind (Qt's network thread no longer
// cleans up then); deleted here, its replies go and every fetch waiting for one ends.
void dropClient() { delete client().data(); }

} // namespace

QNetworkAccessManager& httpClient() {
    QPointer<QNetworkAccessManager>& made = client();
    if (!made) {
        made = new QNetworkAccessManager(QCoreApplication::instance());
        qAddPostRoutine(dropClient);
    }
    return *made;
}

bool isFetchable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.isRelative() && (scheme == u"http" || scheme == u"https") &&
           !url.host().isEmpty();
}

namespace {

// Query strings may carry signatures; they stay out of error texts.
QString shown(const QUrl& url) { return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery); }

// Waits until the reply finishes or is destroyed unfinished: the client deletes its replies when
// the application ends, and a fetch waiting only for "finished" would then stay suspended for
// ever, keeping every task above it. Awaiting it yields whether the reply still exists. Kept as a
// named local: the awaiter only points to it, since this compiler may destroy the temporaries of a
// co_await expression twice.
class ReplyEnd {
public:
    explicit ReplyEnd(QNetworkReply* reply) : reply_(reply) {}
    ReplyEnd(const ReplyEnd&) = delete;
    ReplyEnd& operator=(const ReplyEnd&) = delete;
    ~ReplyEnd() { disconnect(); }

    auto operator co_await() & {
        struct Awaiter {
            ReplyEnd* end;
            bool await_ready() const noexcept { return !end->reply_ || end->reply_->isFinished(); }
            void await_suspend(std::coroutine_handle<> waiter) { end->resumeOnEnd(waiter); }
            bool await_resume() const noexcept { return !end->reply_.isNull(); }
        };
        return Awaiter{this};
    }

private:
    void resumeOnEnd(std::coroutine_handle<> waiter) {
        const auto resume = [this, waiter] {
            disconnect();
            waiter.resume();
        };
        finished_ = QObject::connect(reply_, &QNetworkReply::finished, reply_, resume, Qt::QueuedConnection);
        destroyed_ = QObject::connect(reply_, &QObject::destroyed, resume);
    }

    void disconnect() {
        QObject::disconnect(finished_);
        QObject::disconnect(destroyed_);
    }

    QPointer<QNetworkReply> reply_;
    QMetaObject::Connection finished_;
    QMetaObject::Connection destroyed_;
};

} // namespace

QCoro::Task<QByteArray> fetch(QUrl url, qint64 maxBytes) {
    if (!isFetchable(url)) {
        throw ImageLoadError("Not an http or https address: " + shown(url));
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply* raw = httpClient().get(request);
    // A reply that its client already destroyed is not deleted again.
    const auto release = qScopeGuard([reply = QPointer<QNetworkReply>(raw)] {
        if (reply) {
            reply->deleteLater();
        }
    });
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
    ReplyEnd ending(raw);
    const bool ended = co_await ending;
    if (!ended) {
        throw ImageLoadError("The application ended before the picture arrived: " + shown(url));
    }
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
