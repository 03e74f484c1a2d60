/*
 * Runs an HTTP or HTTPS listener on its own thread and gives each accepted socket to a
 * FileConnection. Callers use FileHost from their thread, while FileHostServer and its sockets
 * live on the host's; start() and stop() cross over with blocking calls. Both sides share one
 * FileHostState, whose faults and request list are reached here under its mutex, while the root,
 * certificate and upload folder are set without it and so belong before start().
 */
#include "devserver/files/file_host.h"

#include "devserver/files/file_connection.h"
#include "devserver/files/file_host_state.h"

#include <QFileInfo>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>

namespace devserver {

namespace detail {

// Lives on the host's thread; owns the listening server and every connection.
class FileHostServer : public QObject {
    Q_OBJECT
public:
    explicit FileHostServer(std::shared_ptr<FileHostState> state) : state_(std::move(state)) {}

    // Must run on the host's thread, because the server created here belongs to the thread that
    // creates it. Returns the bound port, or 0 on failure.
    quint16 listen(const QHostAddress& address, quint16 port) {
        server_ = state_->certificate.isNull() ? new QTcpServer(this) : makeTlsServer();
        connect(server_, &QTcpServer::pendingConnectionAvailable, this, &FileHostServer::acceptPending);
        return server_->listen(address, port) ? server_->serverPort() : 0;
    }

private:
    QTcpServer* makeTlsServer() {
        auto* server = new QSslServer(this);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(state_->certificate);
        configuration.setPrivateKey(state_->key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        server->setSslConfiguration(configuration);
        return server;
    }

    void acceptPending() {
        // Takes every connection that is waiting, so none depends on a signal of its own.
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            new FileConnection(socket, state_, this);
        }
    }

    std::shared_ptr<FileHostState> state_;
    QTcpServer* server_ = nullptr;
};

} // namespace detail

FileHost::FileHost(const QString& root) : state_(std::make_shared<detail::FileHostState>()) {
    // FileConnection compares canonical paths against this. A folder that does not exist gives an
    // empty root, and then no file is served.
    state_->root = QFileInfo(root).canonicalFilePath();
    thread_.setObjectName(QStringLiteral("FileHost"));
}

FileHost::~FileHost() { stop(); }

void FileHost::useTls(const QSslCertificate& certificate, const QSslKey& key) {
    state_->certificate = certificate;
    state_->key = key;
}

bool FileHost::start(const QHostAddress& address, quint16 port) {
    stop();
    // The thread must be running before the blocking call below, which would otherwise wait
    // forever.
    thread_.start();
    server_ = new detail::FileHostServer(state_);
    server_->moveToThread(&thread_);
    quint16 bound = 0;
    QMetaObject::invokeMethod(
        server_, [this, &bound, &address, port] { bound = server_->listen(address, port); },
        Qt::BlockingQueuedConnection);
    address_ = address;
    port_ = bound;
    if (bound == 0) {
        stop();
    }
    return bound != 0;
}

void FileHost::stop() {
    if (server_ != nullptr) {
        detail::FileHostServer* server = server_;
        // The server and its connections are deleted on their own thread, and before quit(), while
        // its event loop can still run the call. Calling stop() from that thread would deadlock.
        QMetaObject::invokeMethod(
            server, [server] { delete server; }, Qt::BlockingQueuedConnection);
        server_ = nullptr;
    }
    thread_.quit();
    thread_.wait();
}

quint16 FileHost::port() const { return port_; }

QUrl FileHost::url(const QString& relativePath) const {
    QUrl url;
    url.setScheme(state_->certificate.isNull() ? QStringLiteral("http") : QStringLiteral("https"));
    url.setHost(address_.toString());
    url.setPort(port_);
    url.setPath(QStringLiteral("/") + relativePath);
    return url;
}

void FileHost::acceptUploads(const QString& relativeFolder) { state_->uploadFolder = relativeFolder; }

// Replaces an earlier fault for the same path. The path is matched in decoded form without a
// leading slash, "a b.txt" rather than "/a%20b.txt".
void FileHost::setFault(const QString& relativePath, const FileFault& fault) {
    const QMutexLocker lock(&state_->mutex);
    state_->faults.insert(relativePath, fault);
}

QList<FileRequest> FileHost::requests() const {
    const QMutexLocker lock(&state_->mutex);
    return state_->requests;
}

} // namespace devserver

#include "file_host.moc"
