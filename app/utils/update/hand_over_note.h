#pragma once

#include "app/kestrane/proto/gateway.pb.h"
#include "app/utils/update/process_identity.h"

#include <QString>
#include <optional>

// A note in the application-support folder that the updater has been handed a release. No note,
// no hand-over: a start that finds it knows that an updater ran (or still runs), so that no
// answer of the server can restart the launcher into the updater for ever, no second updater
// joins a running one, and a release that did not land is not handed over again at every start.
namespace hand_over_note {

struct Note {
    QString version; // of the launcher's tree handed over
    QString release; // releaseOf the manifest handed over
    qint64 atMs = 0; // when, in milliseconds since the epoch
    std::optional<ProcessIdentity> updater;
    // A start after the updater's run has found the release not in place and said so.
    bool reported = false;
    // The updater's run was stopped part-way (killed, the machine lost) and a start finished or
    // undid it: that says nothing against the release.
    bool interrupted = false;
};

// What tells one release of the launcher's tree from another: its version and files (not its
// change log, which may differ from answer to answer).
QString releaseOf(const GetDesktopVersionReply& manifest);

// False when the note cannot be written whole.
bool write(const QString& supportDirectory, const Note& note);

// The note; nothing when there is none or it cannot be read.
std::optional<Note> read(const QString& supportDirectory);

// False when a note is left that cannot be removed.
bool remove(const QString& supportDirectory);

QString pathIn(const QString& supportDirectory);

} // namespace hand_over_note
