#pragma once

#include "app/utils/update/update_environment.h"

#include <QString>

// Counts the files of the installed trees for the loading screen's counter and, on the way,
// removes links whose target is gone; first it settles an update that an updater run left
// unfinished (interrupted_update.h).
class LocalFilesManager {
public:
    explicit LocalFilesManager(UpdateEnvironment environment = UpdateEnvironment::fromProcess());

    // The regular files of the updater tree, the creation-tool and game-player trees (unless
    // switched off) and the launcher's folder when it is a dedicated install; links are neither
    // counted nor entered. Runs on the calling thread; a failing entry is logged and the count
    // goes on.
    int calculateTotalFiles() const;

private:
    UpdateEnvironment environment_;
};

namespace local_files_manager {

// Files below the folder (0 when it does not exist). Deletes only links whose target is
// missing; never recurses into a folder to delete it.
int calculateFiles(const QString& folder);

} // namespace local_files_manager
