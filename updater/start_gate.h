#pragma once

#include <climits>
#include <fcntl.h>
#include <sys/types.h>

// The update's gate: the file "updater.lock" beside the update script and its journal, whose locks
// order a start of the launcher against an updater at work on the install. Who holds the gate
// (gate_hold.h: the launcher handing an update over, then the updater it starts) holds a lock on its
// first byte, as the user's launcher does on the instance lock (start_instance.h). Only the kernel's
// locks count: they go with the process that holds them, however it ends, and they are asked about
// on the open file itself, which every file system and process namespace answers.
// The C library alone: the launcher's entry uses it before it loads anything.
namespace start_gate {

inline constexpr char kFileName[] = "updater.lock";
// The journal's name (install_journal::kFileName, which the updater checks against this).
inline constexpr char kJournalFileName[] = "update_journal";
// Set by the updater's first run for the launcher it starts again: the updater's process id. That
// launcher does not wait for the gate its parent holds.
inline constexpr char kPassedVariable[] = "ZORVAN_UPDATER_GATE";
// How long a start waits, in all, before it loads its program, in milliseconds (default 60000).
inline constexpr char kWaitVariable[] = "ZORVAN_UPDATE_WAIT_MS";
inline constexpr long kDefaultWaitMs = 60000;
// The user's launcher instance holds this file's lock ("$XDG_RUNTIME_DIR/zorvan", see
// start_instance.h).
inline constexpr char kInstanceLockName[] = "vesprin.lock";
// The updater's argument for a run that only settles what a stopped run left:
//   updater --settle <launcher path> <journal path>
inline constexpr char kSettleArgument[] = "--settle";
// Where whatever else than a regular file stood at the gate's path is moved aside to (gate_hold.h).
inline constexpr char kAsideFileName[] = "updater.lock.not-a-file";

// The byte whose lock is the holder's, of the gate and of the instance lock; the places of the
// starts in the instance lock file follow it (start_turn.h).
inline constexpr off_t kHolderByte = 0;

// The wait limit from the environment (kWaitVariable), in milliseconds.
long waitLimitMs();

// What a look at a lock file finds.
enum class Seen {
    absent, // nothing there
    free,
    held,
    unseen, // something else than a regular file stands there, or it cannot be opened
};

// The file at the path opened for looks (for writing too where it takes writes, so that a start
// can hold a place in it), or -1: nothing there (`why` empty), or something that cannot be looked
// at (`why` says what, as "is no regular file but a FIFO"). Follows no link and never opens what
// could wait or act (a FIFO, a device).
int openToLook(const char* path, char (&why)[160]);

// Whether the gate is held, asked on the open gate file: the lock of its gate byte, or a flock,
// which the updaters and launchers of older releases hold alone. The flock is asked by a request
// that cannot wait and is let go of at once.
bool gateHeld(int gate);

// Whether the gate in the folder is held now.
Seen lookAtGate(const char* folder);

// Whether another process holds the holder's lock on the open file (on its first byte, beside its
// flock). Never takes a lock.
bool lockHeld(int file);

// Whether another process holds the holder's lock on the file at the path.
Seen look(const char* path);

// Takes on the open file the lock that lockHeld sees: an open-file-description lock on its first
// byte, for writing where the file is open for writing, else for reading. False when that fails
// (errno EAGAIN: another process holds it).
bool showHeld(int file);

// What the mode names, for messages: "a FIFO", "a folder", "a symbolic link", ...
const char* kindOf(mode_t mode);

// Whether another open file holds a lock that meets the range (length 0: to the end and beyond),
// as a write lock there would; the lock the kernel names goes to `found` when given.
bool lockMeets(int file, off_t start, off_t length, struct flock* found = nullptr);

// Whether the descriptor (a number handed on in the environment) is one of the regular file at the
// path, which is looked at without following a link.
bool namesFile(long descriptor, const char* path);

// "folder/name"; false when it does not fit.
bool join(char (&out)[PATH_MAX], const char* folder, const char* name);

// Milliseconds of a clock that only goes forward.
long nowMs();

// Sleeps for one slice of a poll (20 ms).
void sleepSlice();

} // namespace start_gate
