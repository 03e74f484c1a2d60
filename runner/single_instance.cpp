#include "runner/single_instance.h"

#include "app/utils/path.h"
#include "updater/start_gate.h"
#include "updater/start_instance.h"

#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kRecordFrame = 1;
constexpr char kRaiseFrame = 2;
constexpr char kAcknowledgement = 1;
constexpr qsizetype kHeaderSize = 1 + 8 + 4;

// Where the updater looks for it too (start_instance.h).
QString lockPath(const QString& folder) { return folder + "/" + start_gate::kInstanceLockName; }

// Whether a first instance holds the lock in the folder.
bool firstInstanceLives(const QString& folder) {
    return start_gate::look(QFile::encodeName(lockPath(folder)).constData()) == start_gate::Seen::held;
}
QString socketPath(const QString& folder) { return folder + "/vesprin.sock"; }

bool peerIsThisUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                        &size) == 0 &&
           credentials.uid == ::getuid();
}

QByteArray recordFrame(const CopyDataRecord& record) {
    QByteArray frame(kHeaderSize, '\0');
    frame[0] = kRecordFrame;
    qToLittleEndian<quint64>(record.dwData, frame.data() + 1);
    qToLittleEndian<quint32>(static_cast<quint32>(record.data.size()), frame.data() + 9);
    return frame + record.data;
}

// The longest single wait of a hand-over: `stop` and the first instance's life are asked between them.
constexpr int kWaitSliceMs = 100;

// Sends one frame and waits for the acknowledgement while the first instance lives; false when
// it did not take the frame or ended first, or `stop` held first, or `stopConnecting` held while
// no connection was made yet.
bool sendFrame(const QString& folder, const QByteArray& frame, const std::function<bool()>& stop,
               const std::function<bool()>& stopConnecting) {
    while (!stop() && firstInstanceLives(folder) && !(stopConnecting && stopConnecting())) {
        QLocalSocket socket;
        socket.connectToServer(socketPath(folder));
        if (socket.waitForConnected(200)) {
            socket.write(frame);
            socket.waitForBytesWritten(1000);
            // A first instance that is stopped keeps the connection open: it answers once it goes on.
            while (socket.bytesAvailable() < 1 && !stop()) {
                if (!socket.waitForReadyRead(kWaitSliceMs) &&
                    socket.state() != QLocalSocket::ConnectedState) {
                    break;
                }
            }
            return socket.read(1) == QByteArray(1, kAcknowledgement);
        }
        QThread::msleep(kWaitSliceMs);
    }
    return false;
}

} // namespace

SingleInstance::SingleInstance(const QString& runtimeFolder) : folder_(runtimeFolder) {
    if (folder_.isEmpty()) {
        throw std::runtime_error("no private runtime folder for the instance lock");
    }
    path::ensurePrivateDirectory(folder_);
    lockHandle_.reset(start_instance::lockIn(QFile::encodeName(folder_).constData()));
    if (!lockHandle_.isValid() && errno != EWOULDBLOCK) {
        throw std::runtime_error("cannot open the instance lock " + lockPath(folder_).toStdString());
    }
}

SingleInstance::SingleInstance(const QString& runtimeFolder, FileDescriptor claimed)
    : folder_(runtimeFolder), lockHandle_(std::move(claimed)) {
    if (folder_.isEmpty()) {
        throw std::runtime_error("no private runtime folder for the instance lock");
    }
}

SingleInstance::~SingleInstance() {
    // Closing removes the socket file; that must happen while the lock is held, since a new
    // first instance may listen at the same path as soon as it is released.
    server_.close();
    lockHandle_.reset();
}

QString SingleInstance::defaultRuntimeFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QString() : runtime + "/zorvan";
}

bool SingleInstance::listen(RecordHandler onRecord, RaiseHandler onRaise) {
    if (!isFirstInstance()) {
        return false;
    }
    recordHandler_ = std::move(onRecord);
    raiseHandler_ = std::move(onRaise);
    // Holding the lock means any socket file left here belongs to an ended instance.
    QLocalServer::removeServer(socketPath(folder_));
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    return server_.listen(socketPath(folder_));
}

void SingleInstance::acceptConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket) {
    const QByteArray pending = socket->peek(socket->bytesAvailable());
    if (pending.isEmpty()) {
        return;
    }
    const bool isRecord = pending[0] == kRecordFrame;
    if (!isRecord && pending[0] != kRaiseFrame) {
        socket->abort();
        return;
    }
    QString activationToken;
    QString startupId;
    if (isRecord) {
        if (pending.size() < kHeaderSize) {
            return;
        }
        const auto size = qFromLittleEndian<quint32>(pending.constData() + 9);
        if (size > kMaxRecordSize) {
            socket->abort();
            return;
        }
        if (pending.size() < kHeaderSize + qsizetype(size)) {
            return;
        }
        const CopyDataRecord record{qFromLittleEndian<quint64>(pending.constData() + 1),
                                    pending.mid(kHeaderSize, size)};
        if (!recordHandler_(record)) {
            socket->abort();
            return;
        }
        activationToken = copy_data::activationToken(record);
        // A sender that passed on one token for both gave the start's id there where it had no
        // activation token.
        startupId = copy_data::startupId(record).value_or(activationToken);
    }
    socket->readAll();
    raiseHandler_(activationToken, startupId);
    socket->write(QByteArray(1, kAcknowledgement));
    socket->disconnectFromServer();
}

int SingleInstance::handOver(const QString& runtimeFolder, const QStringList& argumentsAfterProgram,
                             const QString& activationToken, const QString& startupId,
                             const std::function<bool()>& quitRequested,
                             const std::function<bool()>& stopConnecting, QString* whyNotTaken) {
    const std::function<bool()> stop = quitRequested ? quitRequested : [] {
        return false;
    };
    if (argumentsAfterProgram.size() != 1) {
        const CopyDataRecord activation = copy_data::activationOnly(activationToken, startupId);
        const bool withToken =
            (!activationToken.isEmpty() || !startupId.isEmpty()) && activation.data.size() <= kMaxRecordSize;
        sendFrame(runtimeFolder, withToken ? recordFrame(activation) : QByteArray(1, kRaiseFrame), stop, {});
        return 0;
    }
    CopyDataRecord record =
        copy_data::fromArgument(argumentsAfterProgram.first(), activationToken, startupId);
    if (record.data.size() > kMaxRecordSize) {
        // Tokens too long to travel are left out, never the link.
        record = copy_data::fromArgument(argumentsAfterProgram.first());
    }
    const auto notTaken = [whyNotTaken](const QString& why) {
        if (whyNotTaken != nullptr) {
            *whyNotTaken = why;
        }
        return 1;
    };
    if (record.data.size() > kMaxRecordSize) {
        return notTaken(QStringLiteral("the link is longer than the running launcher takes"));
    }
    if (sendFrame(runtimeFolder, recordFrame(record), stop, stopConnecting) || stop()) {
        // Asked to quit, the start ends as one that handed over.
        return 0;
    }
    return notTaken(firstInstanceLives(runtimeFolder)
                        ? QStringLiteral("the running launcher did not take the link")
                        : QStringLiteral("the running launcher ended without taking the link"));
}
