#pragma once

#include "platform/common/file_descriptor.h"
#include "runner/copy_data.h"

#include <QLocalServer>
#include <QObject>
#include <chrono>
#include <functional>

// One launcher per user. The decision is a kernel lock on a file in the user's private runtime
// folder: atomic, and released by the kernel when the process ends, so a crash leaves nothing
// stale. The first instance listens on a user-only local socket beside it; a second instance
// hands its argument over that socket and waits until the first has handled it.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // False when the record is not taken: the sender is then not acknowledged.
    using RecordHandler = std::function<bool(const CopyDataRecord&)>;
    // Given the activation token the second instance received from the desktop (Wayland's) and
    // the id of its start (X11's), each empty where it got none.
    using RaiseHandler = std::function<void(const QString& activationToken, const QString& startupId)>;

    static constexpr qsizetype kMaxRecordSize = 64 * 1024;

    // Throws std::runtime_error when the runtime folder is empty or cannot be made private.
    explicit SingleInstance(const QString& runtimeFolder = defaultRuntimeFolder());
    ~SingleInstance() override;

    // "$XDG_RUNTIME_DIR/zorvan"; empty when the user has no usable runtime folder.
    static QString defaultRuntimeFolder();

    bool isFirstInstance() const { return lockHandle_.isValid(); }

    // First instance only: accept hand-overs. Each record reaches `onRecord`, then `onRaise`
    // runs, then the sender is acknowledged; a record `onRecord` does not take ends the
    // connection unacknowledged instead. A hand-over without a record only raises.
    bool listen(RecordHandler onRecord, RaiseHandler onRaise);

    // Second instance: hands over the one argument (none or several: only asks for a raise)
    // with the activation token and the start's id it was given, retrying while the first
    // instance is still starting, until `quitRequested` holds. Returns the process exit code: 0
    // once acknowledged, when there was nothing to hand over, or when a quit was asked for; 1 when
    // the argument was not taken. `stopConnecting` is asked between tries to reach a first
    // instance: once it holds, the link is not taken by this call.
    static int handOver(const QString& runtimeFolder, const QStringList& argumentsAfterProgram,
                        const QString& activationToken = {}, const QString& startupId = {},
                        std::chrono::milliseconds patience = std::chrono::seconds(5),
                        const std::function<bool()>& quitRequested = {},
                        const std::function<bool()>& stopConnecting = {});

private:
    void acceptConnection();
    void readFrom(class QLocalSocket* socket);

    QString folder_;
    FileDescriptor lockHandle_;
    QLocalServer server_;
    RecordHandler recordHandler_;
    RaiseHandler raiseHandler_;
};
