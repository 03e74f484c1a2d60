#pragma once

#include "platform/common/file_descriptor.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The record of one run that changes the install folder, kept on disk beside the update script
// so that a run stopped part-way (a crash, kill -9, a lost machine) can be finished or undone by
// the next updater run or the next launcher start. One line per record, written before its step
// acts.
namespace install_journal {

enum class Kind {
    folder,  // a folder the run made (removed again, when empty, on undo)
    file,    // a new file written under its staged name beside the path
    link,    // a new link made under its staged name beside the path
    remove,  // the path is to go
    commit,  // staging is over; the steps written with it put the run in place, in their order
    add,     // the staged entry of the numbered record goes where nothing is
    replace, // the staged entry of the numbered record replaces what is there, which is kept aside
    drop,    // what is at the path of the numbered record is kept aside
    placed,  // every entry is in place: from here on the run is only cleared up, never undone
    undo,    // the run is being undone: from here on it is only taken back
    failed,  // the run was undone; the text says why
    left,    // an entry under a run's own name (the path) that an earlier run could not remove: in
             // the list of kept_aside.h, and in journals an earlier release wrote
};

struct Record {
    Kind kind = Kind::folder;
    unsigned number = 0; // of the staging record (folder to remove); 0 for commit and failed
    std::string text;    // the path below the install folder ("/" between names), or the reason
};

struct Journal {
    std::string install; // the install folder the run changes
    std::vector<Record> records;
};

// The names beside a path under which a run stages its new entry and keeps the old one aside,
// by the number of the entry's record: short, whatever the length of the path's own name.
std::string stagedName(unsigned number);
std::string keptName(unsigned number);
// Whether the name has the form of a staged or kept name, whatever its number: such names are the
// run's own, so no entry of a release may take one.
bool isRunName(std::string_view name);

// The journal's file name in the folder of the update script.
inline constexpr std::string_view kFileName = "update_journal";

// What a run may write while it stages (the header, its staging, drop, left and failed records):
// a step that would take the journal past it fails. A release of 60,000 files with paths of 200
// bytes stages about 13 MB; the launcher refuses a larger one before it fetches anything. Beyond
// it there is always room for one more failed record of at most kMaxReasonBytes, so that the
// run's reason is kept. Putting the run in place adds at most one step record (at most 19 bytes)
// for each staging record (at least 9 bytes) and three short records; undoing it leaves it
// shorter. No journal a run writes is longer than kMaxBytes.
inline constexpr size_t kMaxStagingBytes = size_t{16} << 20;
inline constexpr size_t kMaxReasonBytes = 8 * 1024;
inline constexpr size_t kMaxBytes =
    kMaxStagingBytes + kMaxReasonBytes + 64 + kMaxStagingBytes / 9 * 19 + 64 * 1024;

std::string formatHeader(const std::string& install);
std::string format(const Record& record);

// Appends whole lines; false when they cannot be written. A kill cannot take what is written,
// a lost machine can: `flush` takes them, and all written before, to the disk first, as each
// step that changes what the launcher uses needs.
bool append(int journal, const std::string& lines, bool flush);

// The journal file, open and locked against every other run and start that looks at it (the
// lock goes with the process, however it ends). `existing`: open only what is there; otherwise
// the file is made when missing, and given only when it is empty: a journal is never removed or
// cut by a process that does not hold its lock, and one found under the lock is settled first.
// A journal whose records are all `left` ones (of a run that is over) is given too: the new run
// goes on after them. What stands at the path when it is no regular file is never opened through.
struct Locked {
    FileDescriptor file;
    bool busy = false;   // another process holds it
    std::string strange; // what stands there instead of a regular file ("a FIFO"), if so
};
Locked lock(const std::string& path, bool existing);

// The journal as the updater and the launcher act on it: the one reading there is. Every path a
// record names is checked as the manifest's paths are (names only, never "", "." or "..", never
// absolute) and every numbered step must name an earlier record that it may act on, so nothing
// it says reaches outside the install folder. A torn last line counts for nothing; the records
// before the first damaged line are used, and the rest are not.
struct Reading {
    enum class Fault {
        none,
        unreadable, // the file cannot be read
        damaged,    // a line is no record (damagedLine); without a whole header nothing is used
        refused,    // a record names a path outside the install folder, or a step no record
        tooLong,    // longer than kMaxBytes: not read at all
    };
    std::optional<Journal> journal; // nothing: no part of it may be acted on
    Fault fault = Fault::none;
    size_t damagedLine = 0; // counted from 1
    std::string problem;    // what is wrong, for the log
};
Reading read(int journal);
Reading parse(std::string_view bytes);

} // namespace install_journal
