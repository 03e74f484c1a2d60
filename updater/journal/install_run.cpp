#include "updater/journal/install_run.h"

#include "platform/common/replace_file.h"
#include "updater/journal/install_journal.h"
#include "updater/journal/kept_aside.h"
#include "updater/journal/updater_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace install_run {

namespace {

using install_journal::Journal;
using install_journal::Kind;
using install_journal::Reading;
using install_journal::Record;
using updater::InstallFolder;

// A path of the journal: its folder, opened through real folders, and its name there.
struct Place {
    FileDescriptor folder;
    std::string name;
};

// Only paths the journal's reading let through reach here: names below the install folder.
std::optional<Place> placeOf(const InstallFolder& folder, const std::string& path,
                             InstallFolder::Unreached* unreached = nullptr) {
    const tree_rule::Components components = tree_rule::split(path);
    if (components.empty()) {
        return std::nullopt;
    }
    FileDescriptor parent =
        folder.openFolder(tree_rule::Components(components.begin(), components.end() - 1), unreached);
    if (!parent.isValid()) {
        return std::nullopt;
    }
    return Place{std::move(parent), components.back()};
}

bool exists(int folder, const std::string& name) {
    struct stat status {};
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool isFolder(int folder, const std::string& name) {
    struct stat status {};
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

bool isStep(Kind kind) { return kind == Kind::add || kind == Kind::replace || kind == Kind::drop; }
bool isStaged(Kind kind) { return kind == Kind::file || kind == Kind::link; }
bool isStaging(Kind kind) { return isStaged(kind) || kind == Kind::remove || kind == Kind::folder; }

// How far the run got: the last of its commit, placed and undo records decides.
enum class Phase { staging, forward, placed, back };

Phase phaseOf(const Journal& journal) {
    Phase phase = Phase::staging;
    for (const Record& record : journal.records) {
        if (record.kind == Kind::commit) {
            phase = Phase::forward;
        } else if (record.kind == Kind::placed) {
            phase = Phase::placed;
        } else if (record.kind == Kind::undo) {
            phase = Phase::back;
        }
    }
    return phase;
}

// The paths of the staging records, by number.
std::map<unsigned, std::string> pathsOf(const Journal& journal) {
    std::map<unsigned, std::string> paths;
    for (const Record& record : journal.records) {
        if (isStaging(record.kind)) {
            paths[record.number] = record.text;
        }
    }
    return paths;
}

// What putting the staged run in place takes, judged by the disk now: the last staging record
// of each path decides what becomes of it.
std::vector<Record> planOf(const Journal& journal, const InstallFolder& folder) {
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
        if ((!isStaged(record.kind) && record.kind != Kind::remove) || last[record.text] != record.number) {
            continue;
        }
        const auto place = placeOf(folder, record.text);
        const bool there = place && exists(place->folder.get(), place->name);
        if (isStaged(record.kind)) {
            (there ? replaces : adds).push_back({there ? Kind::replace : Kind::add, record.number, {}});
        } else if (there) {
            drops.push_back({Kind::drop, record.number, {}});
        }
    }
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

// One step into place; false with errno set when it cannot be taken.
bool forward(const Record& step, const Place& place) {
    const int folder = place.folder.get();
    const std::string staged = install_journal::stagedName(step.number);
    const std::string kept = install_journal::keptName(step.number);
    switch (step.kind) {
    case Kind::add:
        if (!exists(folder, staged)) {
            errno = ENOENT;
            return exists(folder, place.name);
        }
        return ::renameat(folder, staged.c_str(), folder, place.name.c_str()) == 0;
    case Kind::replace:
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
        // A run never drops a folder: one at the path is what this run made there, after it
        // kept the dropped entry aside.
        return exists(folder, kept) || !exists(folder, place.name) || isFolder(folder, place.name) ||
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
        return exists(folder, staged) || !exists(folder, place.name) ||
               ::unlinkat(folder, place.name.c_str(), 0) == 0;
    case Kind::replace:
        if (!exists(folder, kept)) {
            return true;
        }
        return exists(folder, staged) ? ::unlinkat(folder, kept.c_str(), 0) == 0
                                      : ::renameat(folder, kept.c_str(), folder, place.name.c_str()) == 0;
    case Kind::drop:
        // A folder the run made in the dropped entry's place goes first, later in the same pass.
        return !exists(folder, kept) || isFolder(folder, place.name) ||
               ::renameat(folder, kept.c_str(), folder, place.name.c_str()) == 0;
    default: return true;
    }
}

// The path below the install folder of the name beside the path.
std::string besidePath(const std::string& path, const std::string& name) {
    tree_rule::Components components = tree_rule::split(path);
    components.back() = name;
    return tree_rule::join(components);
}

// Removes the entry under a run's name beside the path; false (logged) when it stays.
bool removeName(const InstallFolder& folder, const std::string& path, const std::string& name) {
    return kept_aside::remove(folder, besidePath(path, name));
}

// Removes what runs that are over could not, as a journal of an earlier release records it (its
// `left` records); the paths of what stays.
std::vector<std::string> removeLeft(const Journal& journal, const InstallFolder& folder) {
    std::vector<std::string> left;
    for (const Record& record : journal.records) {
        if (record.kind == Kind::left && !kept_aside::remove(folder, record.text)) {
            left.push_back(record.text);
        }
    }
    return left;
}

// What the run staged and did not use, what it kept aside, and what earlier runs left; the paths
// of what stays.
std::vector<std::string> removeLeftovers(const Journal& journal, const InstallFolder& folder) {
    std::vector<std::string> left;
    for (const Record& record : journal.records) {
        if (isStaged(record.kind) &&
            !removeName(folder, record.text, install_journal::stagedName(record.number))) {
            left.push_back(besidePath(record.text, install_journal::stagedName(record.number)));
        }
        if ((isStaged(record.kind) || record.kind == Kind::remove) &&
            !removeName(folder, record.text, install_journal::keptName(record.number))) {
            left.push_back(besidePath(record.text, install_journal::keptName(record.number)));
        }
    }
    const std::vector<std::string> earlier = removeLeft(journal, folder);
    left.insert(left.end(), earlier.begin(), earlier.end());
    return left;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
}

// Lists what stays to remove beside the journal, for a later run or start; false (logged) when it
// cannot be noted.
bool keepLeft(const std::string& journalPath, const std::string& install,
              const std::vector<std::string>& left) {
    return kept_aside::add(folderOf(journalPath), install, left);
}

std::string describe(const char* what, const std::string& path) {
    return updater_log::outside(path) + " " + what + ": " + std::strerror(errno);
}

// Takes what was written in the folder to the disk; false with errno set when that fails. A
// folder that is not there holds nothing to flush.
bool flushFolder(int parent, const char* name) {
    const FileDescriptor open(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!open.isValid()) {
        return errno == ENOENT;
    }
    return ::fsync(open.get()) == 0;
}

// Flushes every folder that holds an entry the run stages, makes, replaces or removes, the
// install folder among them. False with `failure` set when one cannot be flushed.
bool flushFolders(const Journal& journal, const InstallFolder& folder, std::string& failure) {
    std::set<tree_rule::Components> folders{{}};
    for (const Record& record : journal.records) {
        if (isStaging(record.kind)) {
            tree_rule::Components components = tree_rule::split(record.text);
            components.pop_back();
            folders.insert(std::move(components));
        }
    }
    for (const tree_rule::Components& components : folders) {
        const FileDescriptor path = folder.openFolder(components);
        if ((!path.isValid() && errno != ENOENT) || (path.isValid() && !flushFolder(path.get(), "."))) {
            failure = describe("cannot be flushed to the disk",
                               components.empty() ? std::string(".") : tree_rule::join(components));
            return false;
        }
    }
    return true;
}

// Appends the record, flushed. A record that cannot be flushed is taken out again, so that the
// run is judged as it was before: the file may hold it while the disk does not.
bool appendRecord(int journalFile, Kind kind, std::string& failure) {
    const off_t before = ::lseek(journalFile, 0, SEEK_END);
    if (before < 0 || !install_journal::append(journalFile, install_journal::format({kind, 0, {}}), true)) {
        failure = std::string("its journal cannot be written: ") + std::strerror(errno);
        if (before >= 0 && ::ftruncate(journalFile, before) != 0) {
            updater_log::write("Cannot take back a record of the update's journal: " +
                                   std::string(std::strerror(errno)),
                               LogLevel::error);
        }
        return false;
    }
    return true;
}

// The steps into place, then the folders to the disk, then the record that the run is in place;
// only then what was kept aside goes.
bool takeForward(int journalFile, const Journal& journal, const InstallFolder& folder, Outcome& outcome,
                 const std::function<void()>& afterStep) {
    const std::map<unsigned, std::string> paths = pathsOf(journal);
    for (const Record& step : stepsOf(journal)) {
        const std::string& path = paths.at(step.number);
        const auto place = placeOf(folder, path);
        if (!place || !forward(step, *place)) {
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
    if (!flushFolders(journal, folder, outcome.failure) ||
        !appendRecord(journalFile, Kind::placed, outcome.failure)) {
        return false;
    }
    if (afterStep) {
        afterStep();
    }
    outcome.left = removeLeftovers(journal, folder);
    if (afterStep) {
        afterStep();
    }
    return true;
}

// How far taking a run back got.
enum class Undone {
    whole,
    notYet, // a step cannot be taken back now (the rights it needs are missing, say); a later pass may
    partly, // a step can never be: its path no longer leads through real folders; the rest is taken back
};

// One pass from the last record to the first: a folder the run made goes before an entry it
// took out of the folder's way comes back. A step whose entry is as before the run already counts
// as taken back: an entry added in a folder the run made, which is gone.
Undone takeBack(const Journal& journal, const InstallFolder& folder, std::string* stuck = nullptr) {
    const std::map<unsigned, std::string> paths = pathsOf(journal);
    Undone undone = Undone::whole;
    for (auto record = journal.records.rbegin(); record != journal.records.rend(); ++record) {
        if (!isStep(record->kind) && !isStaging(record->kind)) {
            continue;
        }
        const std::string& path = isStep(record->kind) ? paths.at(record->number) : record->text;
        InstallFolder::Unreached unreached;
        const auto place = placeOf(folder, path, &unreached);
        if (isStep(record->kind) && !place && unreached.missing && record->kind == Kind::add) {
            continue;
        }
        if (isStep(record->kind) && (!place || !back(*record, *place))) {
            const std::string why = place || unreached.reason.empty()
                                        ? describe("back", path)
                                        : updater_log::outside(path) + " back: " + unreached.reason;
            updater_log::write("Cannot put " + why, LogLevel::error);
            // A link or a file stands where a folder of the run was, or a folder the run did not make
            // is gone: that never mends.
            if (!place && (unreached.notFolder || unreached.missing)) {
                undone = Undone::partly;
                if (stuck != nullptr && stuck->empty()) {
                    *stuck = "cannot put " + why;
                }
            } else if (undone == Undone::whole) {
                undone = Undone::notYet;
            }
        } else if (isStaged(record->kind)) {
            removeName(folder, path, install_journal::stagedName(record->number));
        } else if (record->kind == Kind::folder && place) {
            ::unlinkat(place->folder.get(), place->name.c_str(), AT_REMOVEDIR); // only when empty
        }
    }
    return undone;
}

// Takes back a run whose steps into place may have begun: noted first, so that a pass stopped
// on the way back is never carried forward again.
Undone takeBackCommitted(int journalFile, const Journal& journal, const InstallFolder& folder,
                         std::string* stuck = nullptr) {
    std::string failure;
    if (phaseOf(journal) == Phase::forward && !appendRecord(journalFile, Kind::undo, failure)) {
        updater_log::write("Cannot note that the update is undone: " + failure, LogLevel::error);
        return Undone::notYet;
    }
    return takeBack(journal, folder, stuck);
}

std::string lastFailure(const Journal& journal) {
    std::string reason;
    for (const Record& record : journal.records) {
        if (record.kind == Kind::failed) {
            reason = record.text;
        }
    }
    return reason;
}

// Moves the journal to the name beside it with the suffix, replacing an earlier one; that path,
// or empty (logged) when it cannot be moved.
std::string setAside(const std::string& journalPath, const char* suffix) {
    const std::string aside = journalPath + "." + suffix;
    if (::rename(journalPath.c_str(), aside.c_str()) != 0) {
        updater_log::write("Cannot move the update's journal " + updater_log::outside(journalPath) +
                               " aside: " + std::strerror(errno),
                           LogLevel::error);
        return {};
    }
    return aside;
}

// The journal's reading for acting on it; the log says what is wrong with it.
Reading readForUse(int journalFile, const std::string& journalPath) {
    Reading reading = install_journal::read(journalFile);
    const std::string journal = "The update's journal " + updater_log::outside(journalPath);
    const std::string problem = updater_log::outside(reading.problem);
    switch (reading.fault) {
    case Reading::Fault::none: break;
    case Reading::Fault::unreadable:
        updater_log::write(journal + " cannot be read: " + problem, LogLevel::error);
        break;
    case Reading::Fault::damaged:
        updater_log::write(
            journal + " is damaged: " + problem +
                (reading.journal ? "; the records before that line are used" : "; nothing in it is used"),
            LogLevel::error);
        break;
    case Reading::Fault::refused:
        updater_log::write(journal + " is refused: " + problem + "; nothing in it is acted on",
                           LogLevel::error);
        break;
    case Reading::Fault::tooLong: break; // said where it is moved aside
    }
    return reading;
}

} // namespace

Outcome putInPlace(int journalFile, const std::string& journalPath, const InstallFolder& folder,
                   const std::function<void()>& afterStep) {
    Outcome outcome;
    const Reading staged = readForUse(journalFile, journalPath);
    if (!staged.journal || staged.fault != Reading::Fault::none) {
        outcome.failure = "its journal cannot be read back: " + staged.problem;
        return outcome;
    }
    // What the commit names must be on the disk before it: the staged files (each flushed as it
    // was written), the folders that hold them, and the journal's own name.
    std::string steps;
    for (const Record& step : planOf(*staged.journal, folder)) {
        steps += install_journal::format(step);
    }
    if (!flushFolders(*staged.journal, folder, outcome.failure)) {
        return outcome;
    }
    const FileDescriptor journalFolder(
        ::open(folderOf(journalPath).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!journalFolder.isValid() || !flushFolder(journalFolder.get(), ".")) {
        outcome.failure = describe("cannot be flushed to the disk", folderOf(journalPath));
        return outcome;
    }
    if (!install_journal::append(journalFile, steps + install_journal::format({Kind::commit, 0, {}}), true)) {
        outcome.failure = std::string("its journal cannot be written: ") + std::strerror(errno);
        return outcome;
    }
    if (afterStep) {
        afterStep();
    }
    const Reading planned = install_journal::read(journalFile);
    if (!planned.journal || planned.fault != Reading::Fault::none) {
        outcome.failure = "its journal cannot be read back: " + planned.problem;
        return outcome;
    }
    if (!takeForward(journalFile, *planned.journal, folder, outcome, afterStep)) {
        return outcome;
    }
    // What stays to remove stays on record: in the journal as it is, when it cannot be listed.
    if (outcome.left.empty() || keepLeft(journalPath, planned.journal->install, outcome.left)) {
        ::unlink(journalPath.c_str());
    }
    outcome.inPlace = true;
    return outcome;
}

bool undo(int journalFile, const std::string& journalPath, const InstallFolder& folder,
          const std::string& reason) {
    const Reading reading = install_journal::read(journalFile);
    if (!reading.journal) {
        return false;
    }
    const Journal& journal = *reading.journal;
    if (phaseOf(journal) == Phase::placed) {
        updater_log::write("The update is in place already: it is only cleared up, never undone",
                           LogLevel::warning);
        return false;
    }
    if (takeBackCommitted(journalFile, journal, folder) != Undone::whole) {
        return false;
    }
    // Only why is left, for the launcher that starts next; what earlier runs left to remove is
    // listed apart.
    if (const std::vector<std::string> left = removeLeft(journal, folder); !left.empty()) {
        keepLeft(journalPath, journal.install, left);
    }
    std::string text = install_journal::formatHeader(journal.install);
    text += install_journal::format({Kind::failed, 0, reason.empty() ? lastFailure(journal) : reason});
    if (::ftruncate(journalFile, 0) != 0 || ::lseek(journalFile, 0, SEEK_SET) != 0 ||
        !install_journal::append(journalFile, text, true)) {
        updater_log::write(std::string("Cannot note why the update was undone: ") + std::strerror(errno),
                           LogLevel::warning);
    }
    return true;
}

namespace {

Settled settleJournal(const std::string& journalPath, const InstallFolder& folder) {
    const install_journal::Locked locked = install_journal::lock(journalPath, true);
    if (locked.busy) {
        return {Settled::State::busy, {}, {}, {}, {}};
    }
    if (!locked.strange.empty()) {
        // Never read through: moved aside as it is.
        return {Settled::State::setAside,
                "it is no regular file but " + locked.strange,
                {},
                setAside(journalPath, "not-a-file"),
                {}};
    }
    if (!locked.file.isValid()) {
        return {};
    }
    const int journalFile = locked.file.get();
    const Reading reading = readForUse(journalFile, journalPath);
    if (reading.fault == Reading::Fault::unreadable) {
        // Kept where it is: it may record a run in place that a later pass can still settle.
        return {Settled::State::unsettled, "its journal cannot be read: " + reading.problem, {}, {}, {}};
    }
    if (!reading.journal) {
        const Reading::Fault fault = reading.fault;
        return {Settled::State::setAside,
                fault == Reading::Fault::refused
                    ? "it names what lies outside the install folder (" + reading.problem + ")"
                : fault == Reading::Fault::tooLong ? reading.problem
                                                   : "it is damaged (" + reading.problem + ")",
                {},
                setAside(journalPath, fault == Reading::Fault::refused   ? "refused"
                                      : fault == Reading::Fault::tooLong ? "too-long"
                                                                         : "damaged"),
                {}};
    }
    const Journal& journal = *reading.journal;
    const bool ours = updater::sameFolder(journal.install, folder.path());
    const auto only = [&journal](std::initializer_list<Kind> kinds) {
        return std::all_of(journal.records.begin(), journal.records.end(), [&kinds](const Record& record) {
            return std::find(kinds.begin(), kinds.end(), record.kind) != kinds.end();
        });
    };
    const bool onlyWhy = only({Kind::failed});
    if (!ours && !onlyWhy) {
        return {
            Settled::State::otherInstall, journal.install, {}, setAside(journalPath, "other-install"), {}};
    }
    Settled settled;
    settled.damage = reading.fault == Reading::Fault::damaged ? reading.problem : std::string();
    if (only({Kind::failed, Kind::left})) {
        // No run to settle; the reason is for the launcher of that install only.
        if (ours && !journal.records.empty()) {
            const std::string why = lastFailure(journal);
            settled.state = why.empty() && !onlyWhy ? Settled::State::cleared : Settled::State::failed;
            settled.reason = why;
            settled.left = removeLeft(journal, folder);
        }
    } else {
        Outcome outcome;
        const Phase phase = phaseOf(journal);
        std::string stuck;
        Undone undone = Undone::whole;
        if (phase == Phase::placed) {
            settled.left = removeLeftovers(journal, folder);
            settled.state = Settled::State::finished;
        } else if (phase == Phase::forward && takeForward(journalFile, journal, folder, outcome, {})) {
            settled.left = outcome.left;
            settled.state = Settled::State::finished;
        } else if ((undone = takeBackCommitted(journalFile, journal, folder, &stuck)) == Undone::whole) {
            settled.state = Settled::State::undone;
            settled.reason = outcome.failure.empty() ? lastFailure(journal) : outcome.failure;
            settled.left = removeLeft(journal, folder);
        } else if (undone == Undone::partly) {
            // It can never be settled whole: kept aside, so that it holds no later update.
            settled.state = Settled::State::partly;
            settled.reason = stuck;
            settled.asidePath = setAside(journalPath, "unsettled");
            return settled;
        } else {
            settled.state = Settled::State::unsettled;
            return settled;
        }
    }
    if (!settled.damage.empty()) {
        settled.asidePath = setAside(journalPath, "damaged");
    }
    // What stays to remove is listed apart; a journal not moved aside stays as it is when it cannot be.
    const bool listed = settled.left.empty() || keepLeft(journalPath, journal.install, settled.left);
    if (listed && settled.damage.empty()) {
        ::unlink(journalPath.c_str());
    }
    return settled;
}

} // namespace

Settled settle(const std::string& journalPath, const InstallFolder& folder) {
    struct stat status {};
    const bool journalThere = ::lstat(journalPath.c_str(), &status) == 0;
    // What runs that are over kept aside and could not remove goes first: it never waits for a run.
    const kept_aside::Cleared cleared = kept_aside::clear(folderOf(journalPath), folder);
    Settled settled = journalThere ? settleJournal(journalPath, folder) : Settled{};
    if (cleared.listed) {
        if (!journalThere) {
            settled.state = Settled::State::cleared;
        }
        settled.left.insert(settled.left.end(), cleared.stays.begin(), cleared.stays.end());
    }
    return settled;
}

} // namespace install_run
