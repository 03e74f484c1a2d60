#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>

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

// The box's data file now; none when it has none.
std::optional<FileIdentity> identityOf(const QString& folder, const QString& boxName);

// The boxes noted, by name. Lines that do not hold a name, a size and an inode (such as the
// bare names an earlier build wrote) note nothing: those boxes are looked at again.
std::map<QString, FileIdentity> read(const QString& folder);

// Replaces the note atomically; false when it cannot be written.
bool write(const QString& folder, const std::map<QString, FileIdentity>& boxes);

} // namespace moved_out_note
