#pragma once

#include <QString>

// The note "first-sync.pending" in the user's folder: made when a per-user box opens empty in
// place of one that was missing or set aside, removed when the first sync has filled the boxes
// again, so that a start ended before that syncs again.
namespace first_sync_note {

bool exists(const QString& folder);

// Written to disk before the empty box is, so that a start killed at any moment after the box
// is re-created finds it. Logs a warning when it cannot be written: this start still syncs,
// the next one may not.
void write(const QString& folder);

void remove(const QString& folder);

} // namespace first_sync_note
