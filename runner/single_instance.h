#pragma once

#include "platform/common/file_descriptor.h"
#include "runner/copy_data.h"

#include <QLocalServer>
#include <QObject>
#include <functional>

// One launcher per user. The decision is a kernel lock on a file in the user's private runtime
// folder (start_instance.h): atomic, and released by the kernel when the process ends, so a crash
// leaves nothing stale. The program's entry claims it before it loads anything; the program takes
// that decision. The first instance listens on a user-only local socket beside it; a second
// instance hands its argument over that socket and waits until the first has handled it.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // False when the record is not taken: the sender is then not acknowledged.
    using RecordHandler = std::function<bool(const CopyDataRecord&)>;
    // Given the activation token the second instance received from the desktop (Wayland's) and
    // the id of its start (X11's), each empty where it got none.
    using RaiseHandler = std::function<void(const QString& activationToken, const QString& startupId)>;

    static constexpr qsizetype kMaxRecordSize = 64 * 1024;

    // Claims the lock in the folder itself. Throws std::runtime_error when the runtime folder is
    // empty or cannot be made private.
    explicit SingleInstance(const QString& runtimeFolder = defaultRuntimeFolder());
    // The entry's claim: the lock it holds, or none when another launcher holds it.
    SingleInstance(const QString& runtimeFolder, FileDescriptor claimed);
    ~SingleInstance() override;

    // "$XDG_RUNTIME_DIR/zorvan"; empty when the user has no usable runtime folder.
    static QString defaultRuntimeFolder();

    bool isFirstInstance() const { return lockHandle_.isValid(); }

    // First instance only: accept hand-overs. Each record reaches `onRecord`, then `onRaise`
    // runs, then the sender is acknowledged; a record `onRecord` does not take ends the
    // connection unacknowledged instead. A hand-over without a record only raises.
    bool listen(RecordHandler onRecord, RaiseHandler onRaise);

    // Second instance: hands over the one argument (none or several: only asks for a raise)
    // with the activation token and the start's id it was given, and waits for the
    // acknowledgement as long as the first instance lives (holds the lock), however long it takes
    // to listen or to answer, or until `quitRequested` holds. Returns the process exit code: 0
    // once acknowledged, when there was nothing to hand over, or when a quit was asked for; 1 when
    // the argument was not taken, with why in `whyNotTaken`. `stopConnecting` is asked between
    // tries to reach a first instance: once it holds, the link is not taken by this call.
    static int handOver(const QString& runtimeFolder, const QStringList& argumentsAfterProgram,
                        const QString& activationToken = {}, const QString& startupId = {},
                        const std::function<bool()>& quitRequested = {},
                        const std::function<bool()>& stopConnecting = {}, QString* whyNotTaken = nullptr);

private:
    void acceptConnection();
    void readFrom(class QLocalSocket* socket);

    QString folder_;
    FileDescriptor lockHandle_;
    QLocalServer server_;
    RecordHandler recordHandler_;
    RaiseHandler raiseHandler_;
};
