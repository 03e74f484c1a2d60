/*
 * Takes a staged update into the install folder or back out of it, with the journal as the memory
 * between processes. putInPlace turns the staging records into add, replace and drop steps,
 * appends them with a commit record in one flushed write, reads the journal back and lets
 * takeForward run them. undo and settle start from the same journal; settle goes forward when a
 * commit record is there and otherwise uses takeBack. forward and back judge a step by which of
 * the staged, kept and final names exist, so forward passes over a step already taken. putInPlace
 * and undo get an open journal, while settle locks it itself.
 */
#include "updater/install_run.h"

#include "updater/install_journal.h"
#include "updater/updater_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace install_run {

namespace {

using install_journal::Journal;
using install_journal::Kind;
using install_journal::Record;
using updater::InstallFolder;

// A path of the journal: its folder, opened through real folders, and its name there.
struct Place {
    FileDescriptor folder;
    std::string name;
};

// Splits off the last component as the name and opens the folders before it. With the components
// bin and tool, bin is opened and tool is the name. A path without components has no name to act
// on and yields nothing.
std::optional<Place> placeOf(const InstallFolder& folder, const std::string& path) {
    const tree_rule::Components components = tree_rule::split(path);
    if (components.empty()) {
        return std::nullopt;
    }
    FileDescriptor parent =
        folder.openFolder(tree_rule::Components(components.begin(), components.end() - 1));
    if (!parent.isValid()) {
        return std::nullopt;
    }
    return Place{std::move(parent), components.back()};
}

// A link counts as an entry in its own right, even when its target is gone, because the lookup
// does not follow it.
bool exists(int folder, const std::string& name) {
    struct stat status {};
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// A step record carries a number and no path; the path comes from the staging record of the same
// number, through pathsOf.
bool isStep(Kind kind) { return kind == Kind::add || kind == Kind::replace || kind == Kind::drop; }
bool isStaged(Kind kind) { return kind == Kind::file || kind == Kind::link; }

// The paths of the staging records, by number.
std::map<unsigned, std::string> pathsOf(const Journal& journal) {
    std::map<unsigned, std::string> paths;
    for (const Record& record : journal.records) {
        if (isStaged(record.kind) || record.kind == Kind::remove || record.kind == Kind::folder) {
            paths[record.number] = record.text;
        }
    }
    return paths;
}

// What putting the staged run in place takes, judged by the disk now: the last staging record
// of each path decides what becomes of it.
std::vector<Record> planOf(const Journal& journal, const InstallFolder& folder) {
    // A path may be staged more than once in a run, and the highest position in the journal wins.
    // If x is staged as file 3 and then removed as 7, last[x] ends as 7: record 3 is skipped, and
    // the plan holds just drop 7, provided x exists on disk.
    std::map<std::string, unsigned> last;
    for (const Record& record : journal.records) {
        if (isStaged(record.kind) || record.kind == Kind::remove) {
            last[record.text] = record.number;
        }
    }
    std::vector<Record> adds;
    std::vector<Record> replaces;
    std::vector<Record> drops;
    for (const Record& record : journal.records) {
        // A staged entry that a later record overrides gets no step; removeLeftovers deletes its
        // file at the end of the run.
        if ((!isStaged(record.kind) && record.kind != Kind::remove) || last[record.text] != record.number) {
            continue;
        }
        const auto place = placeOf(folder, record.text);
        // A folder that cannot be opened counts as nothing there, so a staged entry becomes an
        // add, which takeForward reports as failed if the folder still cannot be opened then.
        const bool there = place && exists(place->folder.get(), place->name);
        if (isStaged(record.kind)) {
            (there ? replaces : adds).push_back({there ? Kind::replace : Kind::add, record.number, {}});
        } else if (there) {
            drops.push_back({Kind::drop, record.number, {}});
        }
    }
    // Within each group the journal's order is kept. This combined order is the one written to the
    // journal, and takeBack walks it in reverse.
    adds.insert(adds.end(), replaces.begin(), replaces.end());
    adds.insert(adds.end(), drops.begin(), drops.end());
    return adds;
}

std::vector<Record> stepsOf(const Journal& journal) {
    std::vector<Record> steps;
    for (const Record& record : journal.records) {
        if (isStep(record.kind)) {
            steps.push_back(record);
        }
    }
    return steps;
}

// The commit record is written behind the steps of the plan, so a journal without it was stopped
// before its plan was complete and has to be undone.
bool committed(const Journal& journal) {
    for (const Record& record : journal.records) {
        if (record.kind == Kind::commit) {
            return true;
        }
    }
    return false;
}

// One step into place; false with errno set when it cannot be taken.
bool forward(const Record& step, const Place& place) {
    const int folder = place.folder.get();
    const std::string staged = install_journal::stagedName(step.number);
    const std::string kept = install_journal::keptName(step.number);
    switch (step.kind) {
    case Kind::add:
        // The rename uses up the staged name. When that name is gone and the final one exists, an
        // earlier pass took the step; when neither is found, the step fails.
        if (!exists(folder, staged)) {
            errno = ENOENT;
            return exists(folder, place.name);
        }
        return ::renameat(folder, staged.c_str(), folder, place.name.c_str()) == 0;
    case Kind::replace:
        // The rename is the last act of a replace, so a missing staged entry means that the step
        // is done. A pass stopped between the link and the rename leaves the kept name behind;
        // linking again would fail with EEXIST, which is why an existing kept name is left as it
        // is.
        if (!exists(folder, staged)) {
            return true;
        }
        // The old entry keeps a second name until the run is over; the new one takes its place
        // in one rename, so the path never lacks an entry.
        if (!exists(folder, kept) && ::linkat(folder, place.name.c_str(), folder, kept.c_str(), 0) != 0) {
            return false;
        }
        return ::renameat(folder, staged.c_str(), folder, place.name.c_str()) == 0;
    case Kind::drop:
        // An existing kept name means an earlier pass already moved the entry aside, and a missing
        // final name leaves nothing to move. The rename runs when neither holds.
        return exists(folder, kept) || !exists(folder, place.name) ||
               ::renameat(folder, place.name.c_str(), folder, kept.c_str()) == 0;
    default: return true;
    }
}

// One step taken back; false with errno set when it cannot be.
bool back(const Record& step, const Place& place) {
    const int folder = place.folder.get();
    const std::string staged = install_journal::stagedName(step.number);
    const std::string kept = install_journal::keptName(step.number);
    switch (step.kind) {
    case Kind::add:
        // While the staged entry still exists the add was never taken, so whatever stands at the
        // final name is not the run's and must stay.
        return exists(folder, staged) || !exists(folder, place.name) ||
               ::unlinkat(folder, place.name.c_str(), 0) == 0;
    case Kind::replace:
        // Without a kept name the old entry was never touched, or an earlier pass has put it back.
        if (!exists(folder, kept)) {
            return true;
        }
        // With both names present the run stopped between the link and the rename: the final name
        // still holds the old entry, so the second name is just unlinked. A rename would not do
        // here, since renaming one hard link onto another of the same file does nothing and leaves
        // both.
        return exists(folder, staged) ? ::unlinkat(folder, kept.c_str(), 0) == 0
                                      : ::renameat(folder, kept.c_str(), folder, place.name.c_str()) == 0;
    case Kind::drop: {
        // A folder the run made in the dropped entry's place goes first, later in the same pass.
        struct stat status {};
        const bool folderThere = ::fstatat(folder, place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                                 S_ISDIR(status.st_mode);
        return !exists(folder, kept) || folderThere ||
               ::renameat(folder, kept.c_str(), folder, place.name.c_str()) == 0;
    }
    default: return true;
    }
}

// path supplies the folder, while name replaces its last component. ENOENT is no failure, because
// callers ask for names without knowing which steps were taken. Other errors are logged and do not
// change the outcome of the run.
void removeName(const InstallFolder& folder, const std::string& path, const std::string& name) {
    const auto place = placeOf(folder, path);
    if (place && ::unlinkat(place->folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        updater_log::write("Cannot remove " + updater_log::outside(name) + " beside " +
                               updater_log::outside(path) + ": " + std::strerror(errno),
                           LogLevel::warning);
    }
}

// What the run staged and did not use, and what it kept aside.
void removeLeftovers(const Journal& journal, const InstallFolder& folder, bool keptToo) {
    for (const Record& record : journal.records) {
        if (isStaged(record.kind)) {
            removeName(folder, record.text, install_journal::stagedName(record.number));
        }
        // A replace keeps its old entry under the number of a staged record, a drop under that of
        // a removal, so both kinds are tried.
        if (keptToo && (isStaged(record.kind) || record.kind == Kind::remove)) {
            removeName(folder, record.text, install_journal::keptName(record.number));
        }
    }
}

// Reads errno when called, so it has to come right after the call that failed.
std::string describe(const char* what, const std::string& path) {
    return updater_log::outside(path) + " " + what + ": " + std::strerror(errno);
}

// Stops at the first step that fails and leaves the earlier ones in place, for takeBack to
// reverse. On success outcome is not touched; setting inPlace is left to putInPlace.
bool takeForward(const Journal& journal, const InstallFolder& folder, Outcome& outcome,
                 const std::function<void()>& afterStep) {
    const std::map<unsigned, std::string> paths = pathsOf(journal);
    for (const Record& step : stepsOf(journal)) {
        const std::string& path = paths.count(step.number) != 0 ? paths.at(step.number) : std::string();
        const auto place = placeOf(folder, path);
        if (!place || !forward(step, *place)) {
            // Taken from errno before the message is built, so that a caller can tell missing
            // rights from other causes.
            outcome.needsRights = errno == EACCES || errno == EPERM;
            outcome.failure = describe(step.kind == Kind::drop      ? "cannot be removed"
                                       : step.kind == Kind::replace ? "cannot be replaced"
                                                                    : "cannot be put in place",
                                       path);
            return false;
        }
        if (afterStep) {
            afterStep();
        }
    }
    // The renames reach the disk before what they replaced goes.
    const FileDescriptor root = folder.openFolder({});
    // syncfs covers the whole file system that holds the folder. Without it, a lost machine might
    // keep the deletions below and lose the renames.
    if (root.isValid()) {
        ::syncfs(root.get());
    }
    // This deletes the kept entries, which are what back restores from. Until here the run can
    // still be reversed; afterwards it cannot.
    removeLeftovers(journal, folder, true);
    if (afterStep) {
        afterStep();
    }
    return true;
}

// One pass from the last record to the first: a folder the run made goes before an entry it
// took out of the folder's way comes back.
bool takeBack(const Journal& journal, const InstallFolder& folder) {
    const std::map<unsigned, std::string> paths = pathsOf(journal);
    // A step that cannot be reversed does not end the pass. The remaining records are still
    // handled, and the false result makes undo and settle leave the journal for another try.
    bool complete = true;
    for (auto record = journal.records.rbegin(); record != journal.records.rend(); ++record) {
        const std::string& path =
            isStep(record->kind)
                ? (paths.count(record->number) != 0 ? paths.at(record->number) : std::string())
                : record->text;
        const auto place = placeOf(folder, path);
        if (isStep(record->kind) && (!place || !back(*record, *place))) {
            updater_log::write("Cannot put " + describe("back", path), LogLevel::error);
            complete = false;
        } else if (isStaged(record->kind)) {
            // Steps stand behind the staging records in the journal, so the reverse walk has
            // already called back for this number. Deleting the staged entry earlier would take
            // away what back uses to tell whether the step was taken.
            removeName(folder, path, install_journal::stagedName(record->number));
        } else if (record->kind == Kind::folder && place) {
            ::unlinkat(place->folder.get(), place->name.c_str(), AT_REMOVEDIR); // only when empty
        }
    }
    return complete;
}

// The last failed record wins; the result is empty when there is none.
std::string lastFailure(const Journal& journal) {
    std::string reason;
    for (const Record& record : journal.records) {
        if (record.kind == Kind::failed) {
            reason = record.text;
        }
    }
    return reason;
}

// realpath yields null for a path that does not resolve, and then the plain comparison of the two
// strings decides. free accepts that null.
bool sameFolder(const std::string& a, const std::string& b) {
    char* first = ::realpath(a.c_str(), nullptr);
    char* second = ::realpath(b.c_str(), nullptr);
    const bool same = first != nullptr && second != nullptr && std::strcmp(first, second) == 0;
    std::free(first);
    std::free(second);
    return same || a == b;
}

} // namespace

Outcome putInPlace(int journalFile, const std::string& journalPath, const InstallFolder& folder,
                   const std::function<void()>& afterStep) {
    Outcome outcome;
    const std::optional<Journal> journal = install_journal::read(journalFile);
    std::string steps;
    if (journal) {
        // The plan is made from the disk before the commit is written. It may be empty, and the
        // commit record is then appended alone.
        for (const Record& step : planOf(*journal, folder)) {
            steps += install_journal::format(step);
        }
    }
    if (!journal ||
        !install_journal::append(journalFile, steps + install_journal::format({Kind::commit, 0, {}}), true)) {
        outcome.failure = std::string("its journal cannot be written: ") + std::strerror(errno);
        return outcome;
    }
    // With the commit flushed, a stop from here on makes settle finish the run instead of undoing
    // it.
    if (afterStep) {
        afterStep();
    }
    // Reading the journal again makes the steps run from the same records that settle would find
    // after a stop.
    const std::optional<Journal> planned = install_journal::read(journalFile);
    if (!planned || !takeForward(*planned, folder, outcome, afterStep)) {
        // takeForward fills in the failure text when a step fails, so an empty one means that the
        // second read gave no journal.
        if (outcome.failure.empty()) {
            outcome.failure = "its journal cannot be read back";
        }
        return outcome;
    }
    ::unlink(journalPath.c_str());
    outcome.inPlace = true;
    return outcome;
}

bool undo(int journalFile, const InstallFolder& folder, const std::string& reason) {
    const std::optional<Journal> journal = install_journal::read(journalFile);
    if (!journal || !takeBack(*journal, folder)) {
        return false;
    }
    // Only why is left, for the launcher that starts next.
    std::string text =
        install_journal::formatHeader(journal->install) +
        install_journal::format({Kind::failed, 0, reason.empty() ? lastFailure(*journal) : reason});
    // The file is emptied through its open descriptor, not replaced. Truncating does not move the
    // file position, so without the seek the new text would start at the old offset behind a gap
    // of zero bytes. An empty reason has already been swapped for the one recorded earlier. A
    // failed write is just logged, because the install folder is back as it was.
    if (::ftruncate(journalFile, 0) != 0 || ::lseek(journalFile, 0, SEEK_SET) != 0 ||
        !install_journal::append(journalFile, text, true)) {
        updater_log::write(std::string("Cannot note why the update was undone: ") + std::strerror(errno),
                           LogLevel::warning);
    }
    return true;
}

Settled settle(const std::string& journalPath, const InstallFolder& folder) {
    const install_journal::Locked locked = install_journal::lock(journalPath, true);
    if (locked.busy) {
        return {Settled::State::busy, {}};
    }
    if (!locked.file.isValid()) {
        return {};
    }
    const std::optional<Journal> journal = install_journal::read(locked.file.get());
    const bool ours = journal && sameFolder(journal->install, folder.path());
    // all_of is true for an empty list, so a journal with a header and no records counts here too:
    // nothing was staged that would need settling.
    const bool onlyWhy =
        journal && std::all_of(journal->records.begin(), journal->records.end(),
                               [](const Record& record) { return record.kind == Kind::failed; });
    if (journal && !ours && !onlyWhy) {
        return {Settled::State::otherInstall, journal->install};
    }
    // Paths that reach the end unlink the journal while locked still holds it, so the name goes
    // before the lock does.
    Settled settled;
    if (!journal) {
        updater_log::write("The update's journal " + updater_log::outside(journalPath) +
                               " cannot be read; it is removed",
                           LogLevel::warning);
    } else if (onlyWhy) {
        // Nothing to settle; the reason is for the launcher of that install only.
        if (ours && !journal->records.empty()) {
            settled = {Settled::State::failed, lastFailure(*journal)};
        }
    } else {
        Outcome outcome;
        // When a committed run cannot be finished, the next branch undoes it, and outcome.failure
        // carries the cause into the reason.
        if (committed(*journal) && takeForward(*journal, folder, outcome, {})) {
            settled.state = Settled::State::finished;
        } else if (takeBack(*journal, folder)) {
            settled = {Settled::State::undone,
                       outcome.failure.empty() ? lastFailure(*journal) : outcome.failure};
        } else {
            // Returns ahead of the unlink, so the journal remains for a later attempt.
            return {Settled::State::unsettled, {}};
        }
    }
    ::unlink(journalPath.c_str());
    return settled;
}

} // namespace install_run
