#pragma once

#include "app/utils/update/update_files_info.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstddef>

// The Lua script the updater runs after the launcher has exited: it copies the changed files of
// the launcher from the temp folder, makes its links, and then deletes the files that the
// manifest no longer lists. Every step that fails marks the run for raised rights and stops the
// script; the updater applies the steps all or nothing.
namespace update_files_manager {

// A Lua string literal in double quotes holding the text's UTF-8 bytes: backslash and quote
// escaped, every byte below 0x20 and 0x7F as a decimal escape. Throws std::invalid_argument
// for a text holding NUL, which no file path can.
QByteArray luaString(const QString& text);

// filesToDelete: relative paths; changedFiles: in plan order; both under workingDirectory.
// A folder step is written for each folder of a file or link that is not a real folder on disk
// now. After the copies, each of remoteLinks that the folder lacks or has pointing elsewhere is
// made, once what stands in the places of all of them is deleted; the files to delete come last. Throws
// std::invalid_argument when a path cannot be written into the script.
QByteArray generateSelfUpdateScript(const QStringList& filesToDelete, const QList<ManifestFile>& changedFiles,
                                    const QList<ManifestFile>& remoteLinks, const QString& tempDirectory,
                                    const QString& workingDirectory);

// The bytes of the journal the updater writes while it stages the script of the same plan: its
// header and a record for each removal, folder made, file and link, each with the path below the
// working folder. At least what the updater writes, for comparing with what a run may write
// (install_journal::kMaxStagingBytes) before anything is fetched.
size_t journalBytes(const QStringList& filesToDelete, const QList<ManifestFile>& changedFiles,
                    const QList<ManifestFile>& remoteLinks, const QString& workingDirectory);

} // namespace update_files_manager
