#pragma once

#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QThread>
#include <QUrl>
#include <memory>
#include <optional>

namespace devserver {

// How the host misbehaves for one file, to exercise a client's error paths.
struct FileFault {
    std::optional<qint64> cutAfter;   // close the connection after this many body bytes
    std::optional<qint64> stallAfter; // send this many body bytes, then nothing until the client leaves
    bool ignoreRange = false;         // answer a Range request with the whole file (200)
    bool ignoreRangeAfterCut = false; // cut this request only, then ignore Range for good
    bool corrupt = false;             // flip the bits of the first body byte sent
    bool notFound = false;            // answer 404 as if the file were missing
    std::optional<int> status;        // answer an upload with this status once its body arrived
    int times = -1;                   // requests of the file it applies to; -1: every one

    static FileFault cut(qint64 bytes) {
        FileFault fault;
        fault.cutAfter = bytes;
        return fault;
    }
    static FileFault stall(qint64 bytes) {
        FileFault fault;
        fault.stallAfter = bytes;
        return fault;
    }
    static FileFault wholeFileForRanges() {
        FileFault fault;
        fault.ignoreRange = true;
        return fault;
    }
    // The next request ends after this many body bytes; every later one that asks for the rest
    // gets the whole file (200), as from a server that ignores Range.
    static FileFault cutThenWholeFile(qint64 bytes) {
        FileFault fault;
        fault.cutAfter = bytes;
        fault.ignoreRangeAfterCut = true;
        return fault;
    }
    static FileFault corruptOnce() {
        FileFault fault;
        fault.corrupt = true;
        fault.times = 1;
        return fault;
    }
    static FileFault refuse(int status) {
        FileFault fault;
        fault.status = status;
        return fault;
    }
    static FileFault missing() {
        FileFault fault;
        fault.notFound = true;
        return fault;
    }
    // The same fault for the next request of the file only.
    FileFault once() const {
        FileFault fault = *this;
        fault.times = 1;
        return fault;
    }
};

// One request the host received.
struct FileRequest {
    QString path;     // relative to the root, decoded
    QByteArray range; // the Range header, empty when absent
    QByteArray method;
    QByteArray contentType;
    std::optional<qint64> contentLength;
    qint64 bodyBytes = 0;   // the body an upload delivered
    QByteArray target = {}; // as the request line gave it, query included
};

namespace detail {
struct FileHostState;
class FileHostServer;
} // namespace detail

// Serves the files below a root folder over HTTP/1.1 (or HTTPS), with byte ranges, on its own
// thread, so that a caller may block on a transfer from it. Nothing outside the root is served.
// With uploads accepted, a PUT below the upload folder stores its body as that file (200).
class FileHost {
public:
    explicit FileHost(const QString& root);
    ~FileHost();
    FileHost(const FileHost&) = delete;
    FileHost& operator=(const FileHost&) = delete;

    // Serve HTTPS with this identity; call before start().
    void useTls(const QSslCertificate& certificate, const QSslKey& key);
    // Starts listening; port 0 picks a free one. False when the address cannot be bound.
    bool start(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    void stop();

    quint16 port() const;
    // The URL of a file below the root, e.g. url("a/b.bin").
    QUrl url(const QString& relativePath) const;

    // Accept PUT uploads of files below `relativeFolder` (created on demand); call before start().
    void acceptUploads(const QString& relativeFolder);
    static constexpr qint64 kMaxUploadBytes = 64 * 1024 * 1024;

    void setFault(const QString& relativePath, const FileFault& fault);
    QList<FileRequest> requests() const;

private:
    std::shared_ptr<detail::FileHostState> state_;
    QThread thread_;
    detail::FileHostServer* server_ = nullptr;
    QHostAddress address_;
    quint16 port_ = 0;
};

} // namespace devserver
