/*
 * Streams one file to an https address and reports how far it has come. uploadFileV2 checks the
 * address, opens a FileBody and hands it to the network manager, which pulls the bytes through
 * readData while the coroutine is suspended. Each chunk read calls the progress lambda, so
 * progress follows the reads from disk, not what the server has received. A failed read is only
 * remembered in the body; uploadFileV2 looks at it once the request has finished.
 */
#include "app/utils/file_uploader.h"

#include <QFile>
#include <QIODevice>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>
#include <cmath>
#include <cstdio>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

namespace file_uploader {

namespace {

void say(const QString& text) {
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The file as the request's body: read a chunk at a time straight from disk, reporting how far
// the request has taken it. Random access, so the request can rewind it when it must resend.
class FileBody : public QIODevice {
public:
    // A chunk is at least 1 byte: with 0, readData would never get past the start.
    FileBody(const QString& path, qint64 chunkBytes)
        : file_(path), chunkBytes_(qMax<qint64>(1, chunkBytes)) {}

    void onChunk(std::function<void(qint64 sentSoFar)> onChunk) { onChunk_ = std::move(onChunk); }
    // Unbuffered, so QIODevice reads nothing ahead into a buffer of its own, and pos() inside
    // readData is where the current chunk begins.
    bool openFile() {
        return file_.open(QIODevice::ReadOnly) && open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    QString fileError() const { return file_.errorString(); }
    bool failed() const { return failed_; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return file_.size(); }
    // Moves both positions together: pos() does the counting while file_ delivers the bytes.
    bool seek(qint64 position) override { return QIODevice::seek(position) && file_.seek(position); }

protected:
    // May return less than was asked for. After 196608 bytes and a rewind to 0, a chunk of 65536
    // gives pos() + read = 65536, so furthest_ stays at 196608 and is reported again.
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 read = file_.read(data, qMin(maxSize, chunkBytes_));
        if (read < 0) {
            failed_ = true;
            return -1;
        }
        if (read > 0) {
            // A rewind resends bytes already counted; the count never goes back.
            furthest_ = qMax(furthest_, pos() + read);
            if (onChunk_) {
                onChunk_(furthest_);
            }
        }
        return read;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile file_;
    qint64 chunkBytes_;
    std::function<void(qint64)> onChunk_;
    qint64 furthest_ = 0;
    bool failed_ = false;
};

QString errorName(QNetworkReply::NetworkError error) {
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
}

} // namespace

QString shownAddress(const QString& url) {
    return QUrl(url).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QCoro::Task<bool> uploadFileV2(QString presignedUrl, double totalBytes, double bytesDoneBefore, QString file,
                               std::function<void(double)> progress, Options options) {
    const QUrl url(presignedUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        say(QStringLiteral("upload error unsupported address ") + shownAddress(presignedUrl));
        co_return false;
    }
    auto body = std::make_unique<FileBody>(file, options.chunkBytes);
    if (!body->openFile()) {
        say(QStringLiteral("upload exception cannot read ") + file + QStringLiteral(": ") +
            body->fileError());
        co_return false;
    }
    const double fileBytes = static_cast<double>(body->size());
    // A total that cannot hold this file would give values past 1 (or no number at all).
    const double total =
        std::isfinite(totalBytes) && totalBytes >= bytesDoneBefore + fileBytes && totalBytes > 0
            ? totalBytes
            : bytesDoneBefore + fileBytes;
    body->onChunk([progress, total, bytesDoneBefore](qint64 sent) {
        // With a total of 400 and 100 bytes done before, the first 100 bytes of this file give
        // (100 + 100) / 400 = 0.5. The 1.0 avoids a division by zero.
        const double value = total > 0 ? (static_cast<double>(sent) + bytesDoneBefore) / total : 1.0;
        say(QString::number(value));
        if (progress) {
            progress(value);
        }
    });

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    // A redirect is not followed: its 3xx status is the final answer and yields false.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    request.setTransferTimeout(static_cast<int>(options.stallTimeout.count()));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!options.extraRoots.isEmpty()) {
        tls.addCaCertificates(options.extraRoots);
    }
    request.setSslConfiguration(tls);

    // Declared after the body, so it is destroyed first and takes its reply along; the request
    // must not outlive the device it reads from.
    QNetworkAccessManager client;
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        client.put(request, body.get()), [](QNetworkReply* r) { r->deleteLater(); });
    // Temporaries stay out of co_await expressions: this compiler destroys them twice.
    auto awaitable = qCoro(reply.get());
    // -1 sets no limit on the whole upload; only the stall timeout above ends a transfer that
    // hangs.
    QCoro::Task<bool> finishing = awaitable.waitForFinished(std::chrono::milliseconds(-1));
    co_await std::move(finishing);

    // Checked before the status, so a disk error is reported as such and not as the network error
    // it may cause.
    if (body->failed()) {
        say(QStringLiteral("upload exception cannot read ") + file + QStringLiteral(": ") +
            body->fileError());
        co_return false;
    }
    // There is no status when no HTTP answer came at all, as after a failed connection or a
    // timeout.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        say(QStringLiteral("upload exception ") + errorName(reply->error()) + QStringLiteral(" for ") +
            shownAddress(presignedUrl));
        co_return false;
    }
    co_return status.toInt() == 200;
}

} // namespace file_uploader
