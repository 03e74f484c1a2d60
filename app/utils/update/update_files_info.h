#pragma once

#include "app/kestrane/proto/gateway.pb.h"
#include "app/utils/ordered_map.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

using ManifestFile = GetDesktopVersionReply::File;
using ManifestEntry = GetDesktopVersionReply::BitsVersionInfo;

// One tree's plan. Relative paths use "/"; hashes in it are lowercase.
struct UpdateFilesInfo {
    QString endpoint;
    std::optional<QString> tempDirectory;
    std::optional<QString> workingDirectory;
    // Manifest files missing locally or with another MD5.
    OrderedMap<QString, ManifestFile> filesToUpdate;
    // Those still to fetch (for the client: not already in the temp folder with the right MD5).
    OrderedMap<QString, ManifestFile> filesToDownload;
    QStringList filesToDelete;
    // Absolute paths of the links met in the installed folder.
    QStringList localLinks;
    QList<ManifestFile> remoteLinks;
    QString changeLog;

    static UpdateFilesInfo getEmptyUpdateFilesInfo() { return {}; }
};
