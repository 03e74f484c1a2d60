#pragma once

#include "app/kestrane/proto/gateway.pb.h"

#include <QString>
#include <optional>

// A note in the application-support folder that the updater has been handed a release. The
// start that follows the updater's run finds it and never hands over again, whatever the
// server now answers, so that no answer can restart the launcher into the updater for ever;
// the start after that may try once more.
namespace hand_over_note {

struct Note {
    QString version; // of the launcher's tree handed over
};

// Notes the release of the manifest before the updater starts. False when it cannot be written.
bool write(const QString& supportDirectory, const GetDesktopVersionReply& manifest);

// Drops the note (the updater did not start after all).
void remove(const QString& supportDirectory);

// The note of a hand-over, removed as it is read, so that only the first start after a hand-over
// sees it. Nothing without a note, or when it cannot be removed: a note that stays would
// otherwise hold back every later start.
std::optional<Note> take(const QString& supportDirectory);

} // namespace hand_over_note
