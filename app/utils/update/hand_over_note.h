#pragma once

#include "app/kestrane/proto/gateway.pb.h"

#include <QString>

// A note in the application-support folder that the updater has been handed a release. The
// start that follows the updater's run reads it: when the same release still needs updating,
// that run failed, and the launcher goes on without handing it over again, so that a failing
// run can never restart it into the same update for ever.
namespace hand_over_note {

// Notes the release of the manifest before the updater starts. False when it cannot be written.
bool write(const QString& supportDirectory, const GetDesktopVersionReply& manifest);

// Drops the note (the updater did not start after all).
void remove(const QString& supportDirectory);

// Whether the note names this very manifest; the note is gone afterwards, so only the first
// start after a hand-over sees it.
bool take(const QString& supportDirectory, const GetDesktopVersionReply& manifest);

} // namespace hand_over_note
