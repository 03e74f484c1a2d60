#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>

// The note "moved-out-message-boxes.txt" in the user's folder: the message boxes shared before
// box names told capitals apart that held no other channel's messages any more, each with what
// its data file was when that was found. A box whose file differs since (an older release wrote
// into it again) is looked at again.
namespace moved_out_note {

// A data file as the note knows it: a file replaced (a compaction) or grown is another one.
struct FileIdentity {
    std::int64_t size = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

using Noted = std::map<QString, FileIdentity>;

// The boxes noted, by name. Lines that do not hold a name, a size and an inode (such as the
// bare names an earlier build wrote) note nothing: those boxes are looked at again.
Noted read(const QString& folder);

// Whether the box's data file is as noted.
bool holds(const QString& folder, const Noted& noted, const QString& boxName);

// Notes the box as its file is now, once the boxes `written` (it among them) are flushed to
// disk, since the note relies on them; replaces the note atomically. Logs a warning when it
// cannot.
void add(const QString& folder, Noted& noted, const QString& boxName, const QStringList& written);

} // namespace moved_out_note
