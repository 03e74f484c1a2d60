#include "runner/single_instance.h"

#include "app/utils/path.h"
#include "updater/start_gate.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kRecordFrame = 1;
constexpr char kRaiseFrame = 2;
constexpr char kAcknowledgement = 1;
constexpr qsizetype kHeaderSize = 1 + 8 + 4;

// Where the updater looks for it too (start_gate.h).
QString lockPath(const QString& folder) { return folder + "/" + start_gate::kInstanceLockName; }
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

// The longest single wait of a hand-over: `stop` is asked between them.
constexpr qint64 kWaitSliceMs = 100;

// Sends one frame and waits for the acknowledgement; false when nobody answered, or `stop` held
// first, or `stopConnecting` held while no connection was made yet.
bool sendFrame(const QString& folder, const QByteArray& frame, QDeadlineTimer deadline,
               const std::function<bool()>& stop, const std::function<bool()>& stopConnecting) {
    while (!deadline.hasExpired() && !stop() && !(stopConnecting && stopConnecting())) {
        QLocalSocket socket;
        socket.connectToServer(socketPath(folder));
        if (socket.waitForConnected(200)) {
            socket.write(frame);
            socket.waitForBytesWritten(1000);
            while (socket.bytesAvailable() < 1 && !deadline.hasExpired() && !stop()) {
                const int slice = int(std::clamp<qint64>(deadline.remainingTime(), 1, kWaitSliceMs));
                if (!socket.waitForReadyRead(slice) && socket.state() != QLocalSocket::ConnectedState) {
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
    const QByteArray lock = QFile::encodeName(lockPath(folder_));
    FileDescriptor handle(::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!handle.isValid()) {
        throw std::runtime_error("cannot open the instance lock " + lock.toStdString());
    }
    // The flock decides between launchers, older releases' too; the lock it shows besides is what
    // the updater looks for (start_gate::lockHeld), on every file system.
    if (::flock(handle.get(), LOCK_EX | LOCK_NB) == 0) {
        start_gate::showHeld(handle.get());
        lockHandle_ = std::move(handle);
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
                             std::chrono::milliseconds patience, const std::function<bool()>& quitRequested,
                             const std::function<bool()>& stopConnecting) {
    const QDeadlineTimer deadline(patience);
    const std::function<bool()> stop = quitRequested ? quitRequested : [] {
        return false;
    };
    if (argumentsAfterProgram.size() != 1) {
        const CopyDataRecord activation = copy_data::activationOnly(activationToken, startupId);
        const bool withToken =
            (!activationToken.isEmpty() || !startupId.isEmpty()) && activation.data.size() <= kMaxRecordSize;
        sendFrame(runtimeFolder, withToken ? recordFrame(activation) : QByteArray(1, kRaiseFrame), deadline,
                  stop, {});
        return 0;
    }
    CopyDataRecord record =
        copy_data::fromArgument(argumentsAfterProgram.first(), activationToken, startupId);
    if (record.data.size() > kMaxRecordSize) {
        // Tokens too long to travel are left out, never the link.
        record = copy_data::fromArgument(argumentsAfterProgram.first());
    }
    if (record.data.size() > kMaxRecordSize) {
        return 1;
    }
    const bool handedOver = sendFrame(runtimeFolder, recordFrame(record), deadline, stop, stopConnecting);
    // Asked to quit, the start ends as one that handed over.
    return handedOver || stop() ? 0 : 1;
}
