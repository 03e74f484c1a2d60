#pragma once

#include "app/utils/update/process_identity.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

// Lines said once, from any thread.
class OnceLines {
public:
    // True the first time the line is asked about.
    bool first(const QString& line) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return !std::exchange(said_[line], true);
    }

private:
    std::mutex mutex_;
    QHash<QString, bool> said_;
};

// Where the update run finds its folders and switches, and how it hands over to the updater.
// Made once from the process (fromProcess); tests give their own.
struct UpdateEnvironment {
    QString applicationSupportDirectory;
    QString temporaryDirectory;
    // The running launcher's executable; its folder is the client tree.
    QString applicationPath;
    bool skipStudioUpdate = false;
    bool skipLauncherUpdate = false;
    // Plain http endpoints are for the development server only.
    bool allowHttpEndpoints = false;

    // Starts the updater detached from the launcher, with that environment ("NAME=value"
    // entries), and waits until it shows that it runs; the running updater, or nothing when it
    // cannot be started or ends before that. `ownGate` is set when it was handed the launcher's
    // gate and showed that it took its own instead (an updater of an earlier release). Blocks:
    // called off the UI thread.
    std::function<std::optional<ProcessIdentity>(const QString& program, const QStringList& arguments,
                                                 const QStringList& environment, bool* ownGate)>
        startDetached;
    // The deep link the start holds while it updates (empty: none), which an updater of an earlier
    // release hands alone to the launcher it starts again; unset: none.
    std::function<QString()> heldLink;
    // Ends the launcher's taking of links and gives every link it held or received, in the order
    // they came, to hand on to the updater; unset: none.
    std::function<QCoro::Task<QStringList>()> handOverLinks;
    // The time, in milliseconds since the epoch.
    std::function<qint64()> nowMs;
    // Ends the launcher's process with the code.
    std::function<void(int code)> exitProcess;
    // The lines this start says once though it comes to them more than once, shared by the copies
    // of its environment.
    std::shared_ptr<OnceLines> saidOnce = std::make_shared<OnceLines>();

    QString desktopWorkingDirectory() const;
    // Whether the launcher's folder is an install of its own (it holds the signed
    // configuration), so that the update run may change its files; a build or shared folder
    // is left alone.
    bool isDedicatedInstall() const;

    // path:: folders (initialised), salt:: switches, the deployment settings beside the
    // executable, start_process::startAndAwaitRunning (which logs why an updater did not run)
    // and the application's exit.
    static UpdateEnvironment fromProcess();
};
