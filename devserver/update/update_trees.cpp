/*
 * Builds an update manifest from four folders under one root, all given the same version.
 * manifestFromTrees has describeTree fill one entry per folder, and the files are read and hashed
 * on each call, so a changed tree shows in the next manifest.
 */
#include "devserver/update/update_trees.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace devserver {

namespace {

void describeTree(const QString& folder, const QUrl& base, const std::string& version, const QString& tree,
                  GetDesktopVersionReply::BitsVersionInfo& entry) {
    // A missing folder is no error: its entry says only that it does not exist.
    entry.set_exist(QFileInfo(folder).isDir());
    if (!entry.exist()) {
        return;
    }
    entry.set_version(version);
    // The slash marks the tree as a folder. resolved replaces whatever follows the last slash of
    // base, so "/files/" gives "/files/studio/" but "/files" gives "/studio/".
    entry.set_endpoint(base.resolved(QUrl(tree + "/")).toString().toStdString());
    entry.set_changelog("Development build " + version + " of the " + tree.toStdString() + " tree.");
    QStringList paths;
    // System includes links whose target is missing; without FollowSymlinks the walk does not
    // descend into linked folders.
    QDirIterator walk(folder, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        paths << QDir(folder).relativeFilePath(walk.next());
    }
    // QDirIterator promises no order, so sorting makes equal trees give equal lists.
    std::sort(paths.begin(), paths.end());
    for (const QString& relative : paths) {
        const QString path = folder + "/" + relative;
        GetDesktopVersionReply::File* file = entry.add_files();
        for (const QString& segment : relative.split('/')) {
            file->add_path(segment.toStdString());
        }
        const QFileInfo info(path);
        if (info.isSymLink()) {
            char target[4096] = {};
            // Reads the target as written in the link, relative or not. readlink adds no
            // terminator, hence the use of length; a failure, -1, gives an empty link.
            const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
            file->set_link(std::string(target, length > 0 ? static_cast<size_t>(length) : 0));
            continue;
        }
        QFile content(path);
        QCryptographicHash md5(QCryptographicHash::Md5);
        if (content.open(QIODevice::ReadOnly)) {
            md5.addData(&content);
        }
        struct stat status {};
        ::stat(QFile::encodeName(path).constData(), &status);
        file->set_hash(md5.result().toHex().toStdString());
        file->set_size(static_cast<int32_t>(info.size()));
        // The mask drops the file type bits and leaves the permissions as octal text, such as
        // "755".
        file->set_attributes(QString::number(status.st_mode & 0777, 8).toStdString());
    }
}

} // namespace

GetDesktopVersionReply manifestFromTrees(const QString& root, const QUrl& base, const std::string& version) {
    GetDesktopVersionReply manifest;
    describeTree(root + "/updater", base, version, "updater", *manifest.mutable_updaterbitsversioninfo());
    describeTree(root + "/studio", base, version, "studio", *manifest.mutable_studiobitsversioninfo());
    describeTree(root + "/desktop", base, version, "desktop", *manifest.mutable_desktopbitsversioninfo());
    describeTree(root + "/launcher", base, version, "launcher", *manifest.mutable_launcherbitsversioninfo());
    return manifest;
}

} // namespace devserver
