#pragma once

#include <QString>
#include <QStringList>
#include <functional>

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

    // Starts the updater detached from the launcher and waits until it shows that it runs;
    // false when it cannot be started or ends before that. Blocks: called off the UI thread.
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    // Ends the launcher's process with the code.
    std::function<void(int code)> exitProcess;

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
