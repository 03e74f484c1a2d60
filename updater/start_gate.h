#pragma once

#include <climits>
#include <sys/types.h>

// What a start of the launcher must know before it loads anything of the install that a release
// can replace: whether an updater is at work on the install, and whether one left a run to settle.
// The launcher's entry (runner/main.cpp) needs the C library alone, and so does this.
//
// The gate is a file beside the update script and its journal. The updater's first run holds a
// lock on it from before it tells the launcher that handed over that it runs until it has
// started the launcher again (and, while starts wait, until that launcher holds the user's
// instance); it empties the file when it takes it. A start
// that finds the gate held notes its process id in the file, one line each, and waits; once the
// gate is free, each waiting start goes on only after those noted before it have ended, so their
// links reach the launcher in the order they were clicked.
namespace start_gate {

inline constexpr char kFileName[] = "updater.lock";
// The journal's name (install_journal::kFileName, which the updater checks against this).
inline constexpr char kJournalFileName[] = "update_journal";
// Set by the updater's first run for the launcher it starts again: the updater's process id. That
// launcher does not wait for the gate its parent holds.
inline constexpr char kPassedVariable[] = "ZORVAN_UPDATER_GATE";
// How long a start waits for an updater at work, in milliseconds (default 60000).
inline constexpr char kWaitVariable[] = "ZORVAN_UPDATE_WAIT_MS";
// The user's launcher instance holds this file's lock ("$XDG_RUNTIME_DIR/zorvan", see
// runner/single_instance.h).
inline constexpr char kInstanceLockName[] = "vesprin.lock";
// The updater's argument for a run that only settles what a stopped run left:
//   updater --settle <launcher path> <journal path>
inline constexpr char kSettleArgument[] = "--settle";

// How the entry goes on.
enum class Start {
    load,   // the install is one release whole, as far as the entry can tell
    quit,   // a quit was asked for while it waited: nothing may be loaded
    refuse, // a stopped run could not be settled: nothing may be loaded (said on the standard
            // error and in log.txt)
};

// Settles the run of the journal at journalPath in the calling process, as `updater --settle
// <launcher path> <journal path>` does (start_settle::inEntry); 0 when it is settled.
using SettleHere = int (*)(const char* launcherPath, const char* journalPath);

// The entry's one call, before it loads the program's code: waits while an updater is at work on
// the install (at most the wait limit, or until a quit is asked for; it says so on the standard
// error), then, when a journal lies in the application-support folder, runs the installed updater
// to settle it (to the old or the new release whole) and waits for it, and runs it once more when
// the journal is still there. When the updater cannot settle it (one of a release that knows no
// settle for a start, or one that is stopped each time), settleHere does, unless an updater at
// work holds the journal; without an installed updater settleHere is the only settle. What
// earlier runs only left to remove needs no journal, and so no updater.
Start settleBeforeLoading(const char* launcherPath, bool (*quitRequested)(), SettleHere settleHere);

// The updater's first run: takes the gate in the folder and empties it. It holds both a flock (what
// the updaters and starts of older releases take and look for) and the lock a look sees (showHeld);
// both belong to the open file description, so they last while any copy of the descriptor is
// open, also across exec. A gate that cannot be written is held read-only (then not emptied).
// The open descriptor, or -1 with errno EWOULDBLOCK when another process holds it, EINVAL when it
// is no regular file (another errno: it cannot be opened).
int hold(const char* folder);

// Where whatever else than a regular file stood at the gate's path is moved aside to, in the folder.
inline constexpr char kAsideFileName[] = "updater.lock.not-a-file";

// What mend found at the gate's path and did.
enum class Mend {
    none,       // a regular file stands there, or nothing
    movedAside, // something else stood there: it is at kAsideFileName now
    stuck,      // something else stands there and cannot be moved aside (errno says why)
};

// Before the gate in the folder is taken: moves whatever else than a regular file stands at its
// path aside, in place of what an earlier mend moved there (no start nor updater could hold it).
// `found` gets its mode; each caller says in its own log what was done.
Mend mend(const char* folder, mode_t& found);

// Whether a start waits at the gate in the folder (or did while it was last held).
bool startsNoted(const char* folder);

// What a look at a lock file finds.
enum class Seen {
    absent, // nothing there
    free,
    held,
    unseen, // something else than a regular file stands there, or it cannot be opened
};

// Whether any process holds a lock on the file at the path. Only looks, never takes a lock (the
// holder-to-be may be taking it at that moment); follows no link and never waits on what stands
// there.
Seen look(const char* path);

// The file at the path opened for looks, or -1: nothing there (`why` empty), or something that
// cannot be looked at (`why` says what, as "is no regular file but a FIFO").
int openToLook(const char* path, char (&why)[160]);

// Whether any process holds a lock on the open file (opened for reading suffices): asks the
// kernel about the file itself, so that every file system and every process namespace answers.
bool lockHeld(int file);

// Takes on the open file the lock that lockHeld sees: an open-file-description lock over the whole
// file, for writing where the file is open for writing, else for reading. False when that fails
// (errno EAGAIN: another process holds a lock on it).
bool showHeld(int file);

// What the mode names, for messages: "a FIFO", "a folder", "a symbolic link", ...
const char* kindOf(mode_t mode);

// The lock the user's launcher instance holds: "$XDG_RUNTIME_DIR/zorvan/vesprin.lock"; false when
// there is no runtime folder.
bool instanceLockPath(char (&out)[PATH_MAX]);

} // namespace start_gate
