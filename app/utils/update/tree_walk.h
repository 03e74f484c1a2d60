#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// Walking an installed tree and hashing its files, off the UI thread.
namespace tree_walk {

// What the walk meets; callbacks run on the walking thread.
struct Visitor {
    // A regular file (relative path with "/") and its MD5 as lowercase hexadecimal.
    std::function<void(const QString& relativePath, const QString& md5)> hashed;
    // A symbolic link whose target exists (absolute path); nothing behind it is entered.
    std::function<void(const QString& absolutePath)> link;
};

// The folder with every symbolic link resolved, so that a tree reached through a linked home
// or install folder is walked as the real folder; the folder as given when it does not exist.
QString canonicalRoot(const QString& folder);

// MD5 of the file as lowercase hexadecimal, read in pieces (memory stays flat in the file
// size); nothing when it cannot be opened or read, or is not a regular file.
std::optional<QString> fileMd5(const QString& path);

// Walks the folder (entries sorted by name, depth first). A dangling link is reported on
// standard output and skipped; a file or folder that cannot be read is logged and skipped, so
// the walk always ends.
void walk(const QString& root, const Visitor& visitor);

// Frees what the digest library keeps for the calling thread; a pool thread calls it when its
// hashing is done. Left to the thread's own end, that clean-up can run after the thread counts
// as finished, while the ending process tears the library down, and crash it.
void releaseThreadState();

} // namespace tree_walk
