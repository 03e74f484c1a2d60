#pragma once

#include <QString>
#include <cstdint>
#include <map>

// The note, in the user's folder, of the channels whose accepted messages may be missing from
// the chat cache, each with the time (milliseconds) after which they may be missing. Its room
// is taken when the session starts (and again while it could not be), so the note can still be
// written once the disk is full; each write goes to the older of two halves and is flushed, so
// a kill at any moment leaves the last complete note readable. A write takes only the note's own
// bytes, a few dozen per channel, so a short note needs little room where none was taken.
namespace unstored_note {

// The key that stands for every channel, when the note has no room for each by name.
inline const QString kEveryChannel = QStringLiteral("*");

// The file's name in the user's folder.
QString fileName();

// Takes the note's room on the disk; false when the disk has none (then it is tried at each write).
bool reserve(const QString& folder);

// The channels noted, none when there is no readable note.
std::map<QString, std::int64_t> read(const QString& folder);

// Replaces the note; throws std::system_error with the reason when it cannot be written.
void write(const QString& folder, const std::map<QString, std::int64_t>& channels);

} // namespace unstored_note
