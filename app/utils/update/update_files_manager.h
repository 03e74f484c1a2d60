#pragma once

#include "app/utils/update/update_environment.h"
#include "app/utils/update/update_files_info.h"
#include "platform/observable/observable.h"

#include <QString>
#include <qcoro/qcorotask.h>

// The update plan of one launcher run: the four trees of the version manifest (updater,
// creation tool, game player, the launcher itself) against what is installed.
class UpdateFilesManager {
public:
    explicit UpdateFilesManager(GetDesktopVersionReply versionReply,
                                UpdateEnvironment environment = UpdateEnvironment::fromProcess());
    UpdateFilesManager(const UpdateFilesManager&) = delete;
    UpdateFilesManager& operator=(const UpdateFilesManager&) = delete;

    const GetDesktopVersionReply versionReply;
    UpdateFilesInfo updaterInfo;
    UpdateFilesInfo desktopInfo;
    UpdateFilesInfo studioInfo;
    UpdateFilesInfo launcherInfo;

    const UpdateEnvironment& environment() const { return environment_; }

    // Plans the trees one after the other, hashing off the UI thread; adds one to hashedFiles
    // (on this thread) per file hashed. hashedFiles must outlive the task. Always finishes: a
    // refused manifest entry or an unreadable file is logged and planning goes on.
    QCoro::Task<> calculateFiles(observable::Cell<int>& hashedFiles);

    // Whether the tree has files to fetch or delete; links alone are not a change.
    bool needUpdateFiles(const UpdateFilesInfo& info) const;
    bool needUpdate() const;
    double calculateTotalSize() const;
    // The plans whose files an update run fetches, in the order it queues them: the updater, the
    // creation tool and the game player unless skipped, then the client.
    QList<const UpdateFilesInfo*> fetchedPlans() const;

    // Removes what the updater, creation-tool and game-player plans mark for deletion, then
    // their links; never the client's files (the update script replaces those). Throws
    // std::runtime_error when an entry cannot be removed.
    void deleteFiles();
    // Makes the links of the same three plans. Throws std::runtime_error when one cannot be made.
    void linkFiles();

    enum class HandOver {
        started,    // the updater runs and the launcher is ending
        notApplied, // the launcher goes on without applying its own files: no updater runs, the
                    // hand-over cannot be noted (hand_over_note), or it is held back
        inPlace,    // the launcher's own files needed nothing and no updater runs: the launcher
                    // goes on with the update in place
    };
    // Writes the update script, notes the hand-over (hand_over_note), starts the updater and
    // ends the launcher. Without an updater that can be started (none, or one that cannot run),
    // or without a note of the hand-over, logs it and yields notApplied: the launcher's
    // downloaded files wait in the temp folder for a later start. So does a held hand-over.
    // Where the launcher's own files need nothing, the other trees are already in place: without
    // an updater that yields inPlace, and a missing one is not even tried. Throws
    // std::runtime_error when the script cannot be written; the launcher then keeps running.
    QCoro::Task<HandOver> updateDesktop();

    // Holds the launcher's own release back (it was handed over lately and did not land): the
    // run updates the other trees and the launcher goes on, logging why.
    void holdHandOver(const QString& why);
    // The user asked for the update again: the release is handed over.
    void releaseHandOver();

    QString updateScriptPath() const;
    QString updaterPath() const;

private:
    QCoro::Task<UpdateFilesInfo> calculateUpdateFiles(std::optional<QString> tempDirectory,
                                                      QString workingDirectory, const ManifestEntry& entry,
                                                      observable::Cell<int>& hashedFiles, QString treeName,
                                                      bool isDesktopClient = false);
    // The client tree is planned only where the launcher has an install of its own.
    bool isDedicatedInstall(const ManifestEntry& entry) const;
    QString desktopTempDirectory(const std::string& version) const;
    void fetchUpdaterUnlessRunnable();
    void deleteTreeFiles(const UpdateFilesInfo& info) const;
    void linkTreeFiles(const UpdateFilesInfo& info) const;
    void writeScript(const QByteArray& script) const;

    UpdateEnvironment environment_;
    std::optional<QString> handOverHeld_;
};

namespace update_files_manager {

// The relative paths that are never fetched, linked or deleted: the five of every tree and, in
// the launcher's own tree, its deployment settings ("settings.json" at its root).
bool isIgnored(const QString& relativePath, bool isDesktopClient);

// Manifest files under their relative paths, in manifest order; lowercase hashes.
OrderedMap<QString, ManifestFile> filesToMap(const ManifestEntry& entry);
// The files of the map, in its order.
QList<ManifestFile> valuesOf(const OrderedMap<QString, ManifestFile>& files);

struct FilesToDownload {
    OrderedMap<QString, ManifestFile> files;
    QList<ManifestFile> links;
};
FilesToDownload calculateFilesToDownload(const OrderedMap<QString, ManifestFile>& remote,
                                         const OrderedMap<QString, QString>& local,
                                         bool isDesktopClient = false);
// The target of the symbolic link at the path; nothing when no link is there.
std::optional<std::string> linkTarget(const QString& path);

// The local files the manifest does not list, but for ignored ones and the partial files of
// downloads still to go on; in the launcher's own tree also but for a "GPUCache" folder's files
// and any path through a name the updater stages or keeps entries under.
QStringList calculateFilesToDelete(const OrderedMap<QString, ManifestFile>& remote,
                                   const OrderedMap<QString, QString>& local, bool isDesktopClient);

} // namespace update_files_manager
