/*
 * Reads one HTTP request from a socket, then streams a file below the root, stores an uploaded
 * body there or sends a short status text. The socket's signals drive it: readyRead gathers the
 * head and later an upload's body, while bytesWritten calls for more of the file. Progress between
 * signals is kept in members, with answered_ marking that the head was dealt with and upload_ set
 * only while a body is still arriving. A completed answer ends in finish(), and the socket's
 * disconnect then deletes the connection object.
 */
#include "devserver/files/file_connection.h"

#include "devserver/files/file_host_state.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace devserver::detail {

namespace {

// Compared only while the blank line that ends the head has not arrived.
constexpr qsizetype kMaxHead = 16 * 1024;
constexpr qint64 kChunk = 1024 * 1024;
// The queue is checked before a chunk is added, so slightly under 4 MiB waiting can still grow to
// just under 5 MiB.
constexpr qint64 kHighWater = 4 * kChunk;

QByteArray number(qint64 value) { return QByteArray::number(value); }

} // namespace

FileConnection::FileConnection(QTcpSocket* socket, std::shared_ptr<FileHostState> state, QObject* parent)
    : QObject(parent), socket_(socket), state_(std::move(state)) {
    // The connection owns the socket from here on, so deleting the connection also deletes the
    // socket.
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &FileConnection::readRequest);
    connect(socket, &QTcpSocket::bytesWritten, this, &FileConnection::sendMore);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // Bytes that came before readyRead was connected raise no new signal, so they are picked up
    // here.
    readRequest();
}

void FileConnection::readRequest() {
    const QByteArray arrived = socket_->readAll();
    if (upload_) {
        receiveBody(arrived);
        return;
    }
    // Anything after the first request, such as a second one on the same connection, is read and
    // dropped.
    if (answered_) {
        return;
    }
    head_ += arrived;
    // The whole gathered head is searched each time, so a terminator split between two reads is
    // still found.
    const qsizetype end = head_.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head_.size() > kMaxHead) {
            answered_ = true;
            answerStatus(431, "Request Header Fields Too Large");
        }
        return;
    }
    answered_ = true;
    const auto request = parseRequestHead(head_.left(end));
    if (!request) {
        answerStatus(400, "Bad Request");
        return;
    }
    answer(*request);
    // The read that completed the head may already hold the start of the body, which begins after
    // the four terminator bytes. An upload that was refused, or one of zero length that is already
    // stored, has left upload_ empty and skips this.
    if (upload_) {
        receiveBody(head_.mid(end + 4));
    }
}

void FileConnection::answer(const HttpRequest& request) {
    const qsizetype query = request.target.indexOf('?');
    // Without an upload folder a PUT falls through to the 405 below.
    if (request.method == "PUT" && !state_->uploadFolder.isEmpty()) {
        startUpload(
            request,
            QUrl::fromPercentEncoding(query < 0 ? request.target : request.target.first(query)).mid(1));
        return;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        answerStatus(405, "Method Not Allowed", "Allow: GET, HEAD\r\n");
        return;
    }
    const QByteArray path = query < 0 ? request.target : request.target.first(query);
    // Decoding follows the cut at the question mark, so an encoded one stays part of the name:
    // "/a%3Fb.txt?x=1" becomes "a?b.txt".
    const QString relative = QUrl::fromPercentEncoding(path).mid(1);
    // Recorded before the file is looked up, so requests that end in 404 are listed too.
    state_->record({relative, request.range, request.method, request.contentType, request.contentLength});
    const QString local = localFile(relative);
    fault_ = state_->takeFault(relative);
    if (local.isEmpty() || fault_.notFound) {
        answerStatus(404, "Not Found");
        return;
    }
    answerFile(request, local);
}

QByteArray FileConnection::contentType(const QString& local) {
    // Pages and their scripts are shown by browsers; everything else is only downloaded.
    static const std::pair<const char*, const char*> kTypes[] = {{".html", "text/html; charset=utf-8"},
                                                                 {".js", "text/javascript"},
                                                                 {".css", "text/css"},
                                                                 {".png", "image/png"}};
    // The comparison is case-sensitive: "logo.PNG" is sent as application/octet-stream.
    for (const auto& [suffix, type] : kTypes) {
        if (local.endsWith(QLatin1String(suffix))) {
            return type;
        }
    }
    return "application/octet-stream";
}

QString FileConnection::localFile(const QString& relative) const {
    // An empty root would turn the prefix test below into a bare "/", which every absolute path
    // passes.
    if (state_->root.isEmpty() || relative.contains(QChar(0))) {
        return {};
    }
    QFileInfo info(state_->root + "/" + relative);
    // A folder is served by its index page, as a web server does.
    if (info.isDir()) {
        info = QFileInfo(info.filePath() + "/index.html");
    }
    // Resolving links and ".." first makes the prefix test apply to the real location; a missing
    // file resolves to an empty string and fails it. The added slash keeps a root "/srv/web" from
    // matching "/srv/web2/x".
    const QString canonical = info.canonicalFilePath();
    const bool inside = canonical.startsWith(state_->root + "/");
    return inside && info.isFile() ? canonical : QString();
}

void FileConnection::answerFile(const HttpRequest& request, const QString& local) {
    file_.setFileName(local);
    if (!file_.open(QIODevice::ReadOnly)) {
        answerStatus(404, "Not Found");
        return;
    }
    const qint64 size = file_.size();
    const RangeAnswer range = fault_.ignoreRange ? RangeAnswer{RangeAnswer::Kind::whole, 0, size - 1}
                                                 : resolveRange(request.range, size);
    if (range.kind == RangeAnswer::Kind::unsatisfiable) {
        answerStatus(416, "Range Not Satisfiable", "Content-Range: bytes */" + number(size) + "\r\n");
        return;
    }
    const bool partial = range.kind == RangeAnswer::Kind::partial;
    // Both ends are inclusive: 0 to 99 is 100 bytes. An empty file served whole has last = -1 and
    // so length 0, which sendMore() finishes at once.
    const qint64 length = range.last - range.first + 1;
    QByteArray head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    head += "Content-Type: " + contentType(local) + "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n";
    head += "Content-Length: " + number(length) + "\r\n";
    if (partial) {
        head += "Content-Range: bytes " + number(range.first) + "-" + number(range.last) + "/" +
                number(size) + "\r\n";
    }
    socket_->write(head + "\r\n");
    if (request.method == "HEAD" || !file_.seek(range.first)) {
        finish();
        return;
    }
    left_ = length;
    sendMore();
}

QString FileConnection::uploadTarget(const QString& relative) const {
    // Plain names only, below the upload folder: no "..", no hidden files, no odd characters.
    static const QRegularExpression part(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    const QStringList parts = relative.split(QLatin1Char('/'));
    const QStringList folder = state_->uploadFolder.split(QLatin1Char('/'));
    // Folders are compared part by part, and at least one more part must follow. With "up/media",
    // "up/media/a.png" passes while "up/media" and "up/media2/a.png" do not.
    if (state_->root.isEmpty() || parts.size() <= folder.size() || parts.mid(0, folder.size()) != folder) {
        return {};
    }
    for (const QString& name : parts) {
        if (!part.match(name).hasMatch()) {
            return {};
        }
    }
    return state_->root + "/" + relative;
}

void FileConnection::startUpload(const HttpRequest& request, const QString& relative) {
    const QString target = uploadTarget(relative);
    if (target.isEmpty()) {
        answerStatus(403, "Forbidden");
        return;
    }
    if (!request.contentLength) {
        answerStatus(411, "Length Required");
        return;
    }
    if (*request.contentLength > FileHost::kMaxUploadBytes) {
        answerStatus(413, "Content Too Large");
        return;
    }
    if (!QDir().mkpath(QFileInfo(target).path())) {
        answerStatus(500, "Internal Server Error");
        return;
    }
    // QSaveFile writes to a temporary file and replaces the target on commit, so an existing file
    // keeps its content until the whole body is in.
    upload_ = std::make_unique<QSaveFile>(target);
    if (!upload_->open(QIODevice::WriteOnly)) {
        upload_.reset();
        answerStatus(500, "Internal Server Error");
        return;
    }
    uploadRequest_ = {relative, {}, request.method, request.contentType, request.contentLength};
    uploadRequest_.target = request.target;
    fault_ = state_->takeFault(relative);
    bodyLeft_ = *request.contentLength;
    // Completes an upload of length 0 now, since no further bytes may arrive to trigger it.
    receiveBody({});
}

void FileConnection::receiveBody(const QByteArray& bytes) {
    // Surplus bytes are ignored: with a length of 10 and reads of 6 and 7 bytes, 6 and then 4 are
    // stored.
    const QByteArray body = bytes.left(bodyLeft_);
    upload_->write(body);
    bodyLeft_ -= body.size();
    uploadRequest_.bodyBytes += body.size();
    if (bodyLeft_ > 0) {
        return;
    }
    // Reached only with a full body, so an upload broken off midway leaves no record.
    state_->record(uploadRequest_);
    // Emptying upload_ sends later bytes to the answered_ branch of readRequest() instead of back
    // here.
    auto upload = std::move(upload_);
    if (fault_.status) {
        upload->cancelWriting();
        answerStatus(*fault_.status, "Refused");
        return;
    }
    // Also reports earlier write errors, which is why the result of write() is not checked above.
    if (!upload->commit()) {
        answerStatus(500, "Internal Server Error");
        return;
    }
    answerStatus(200, "OK");
}

// Each line in extraHeaders must end with its own CRLF, because the blank line is appended
// directly after it.
void FileConnection::answerStatus(int status, const QByteArray& reason, const QByteArray& extraHeaders) {
    const QByteArray body = reason + "\n";
    socket_->write("HTTP/1.1 " + number(status) + " " + reason + "\r\nContent-Type: text/plain\r\n" +
                   "Connection: close\r\nContent-Length: " + number(body.size()) + "\r\n" + extraHeaders +
                   "\r\n" + body);
    finish();
}

// Fills the socket's queue up to the high-water mark and returns; the next bytesWritten resumes
// it. A cut after 1500000 bytes sends chunks of 1048576 and 451424, then the limit reaches 0 and
// the connection closes short of the announced length.
void FileConnection::sendMore() {
    while (left_ > 0 && socket_ && socket_->bytesToWrite() < kHighWater) {
        qint64 limit = qMin(kChunk, left_);
        if (fault_.cutAfter) {
            limit = qMin(limit, *fault_.cutAfter - sent_);
        }
        if (fault_.stallAfter) {
            limit = qMin(limit, *fault_.stallAfter - sent_);
            if (limit <= 0) {
                return; // stalled until the client gives up
            }
        }
        if (limit <= 0) {
            left_ = 0; // cut: what was written is flushed, then the connection closes early
            break;
        }
        QByteArray chunk = file_.read(limit);
        if (chunk.isEmpty()) {
            // The file ended or failed before the promised length, so the connection is dropped
            // and the client sees an incomplete body.
            socket_->abort();
            return;
        }
        // For a range request this is the first byte of the range, not of the file.
        if (fault_.corrupt && sent_ == 0) {
            chunk[0] = static_cast<char>(~chunk[0]);
        }
        socket_->write(chunk);
        sent_ += chunk.size();
        left_ -= chunk.size();
    }
    if (left_ == 0) {
        finish();
    }
}

void FileConnection::finish() {
    // sendMore() can call this again while queued bytes drain; by then the socket is closing and
    // is left alone. disconnectFromHost() sends what is queued before it closes.
    if (socket_ && socket_->state() == QAbstractSocket::ConnectedState) {
        socket_->disconnectFromHost();
    }
}

} // namespace devserver::detail
