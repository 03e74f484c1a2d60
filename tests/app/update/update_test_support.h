#pragma once

#include "app/utils/update/update_environment.h"
#include "app/utils/update/update_files_manager.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace update_test {

QString md5(const QByteArray& content);

ManifestFile file(const QStringList& segments, const QByteArray& content, const QString& attributes = {});
ManifestFile linkFile(const QStringList& segments, const QString& target);
ManifestEntry entry(const QList<ManifestFile>& files, const QString& endpoint = "https://cdn.test/tree/",
                    const QString& version = "1.0.0");

// What the hand-over asked of the process.
struct HandOverLog {
    QList<QStringList> started; // program followed by its arguments
    QList<int> exits;
    bool startSucceeds = true;
    qint64 clockShiftMs = 0; // the environment's clock runs ahead by this much
};

// Folders below `scratch`: support/, tmp/ and install/ (the launcher at install/vesprin, with
// a wardle.json beside it when `dedicated`). The hand-over is recorded in `log`.
UpdateEnvironment environment(const QString& scratch, HandOverLog* log = nullptr, bool dedicated = true);

// Installs a runnable stand-in at the updater's place; its bytes.
QByteArray installUpdater(const UpdateEnvironment& environment);

// The hand-over waits for the updater off the UI thread: lets a hand-over that a finished step
// started end, with what it then does on this thread.
void settleHandOver();

// Plans and returns how many files were counted as hashed.
int plan(UpdateFilesManager& manager);

QStringList keys(const OrderedMap<QString, ManifestFile>& files);

// Makes the link `place` pointing at `target`, with the folders on its way.
void makeLink(const QString& target, const QString& place);

// Every entry below the folder, hidden ones too, sorted, with what it is: a file's mode and
// bytes, a link's target, or a folder.
QStringList snapshot(const QString& folder);

} // namespace update_test
