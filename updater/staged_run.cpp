/*
 * Carries out the steps of an update script so that they can be undone. A step that makes or
 * removes an entry checks its path and what stands there, appends a record to the journal, and
 * then acts or leaves the act for later. record picks a number that also names the staged or kept
 * entry on disk, so journal and folder can be matched. planned_, staged_ and removed_ carry the
 * effect of earlier steps to later ones, since the disk still shows the old tree. Failed steps end
 * in fail, which counts them, logs them and notes the reason in the journal.
 */
#include "updater/staged_run.h"

#include "platform/common/replace_file.h"
#include "updater/journal/updater_log.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {

namespace {

using install_journal::Kind;

// Masking drops the set-user-ID, set-group-ID and sticky bits and the write right of group and
// others: 0666 becomes 0644, and 04775 becomes 0755.
constexpr mode_t kModeMask = 0755;
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isSingleName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool copyContents(int from, int to) {
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t count = ::read(from, buffer.data(), buffer.size());
        if (count == 0) {
            return true;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (!replace_file::writeAll(to, buffer.data(), static_cast<size_t>(count))) {
            return false;
        }
    }
}

// Writes the copy under its staged name, flushed to disk; false with errno set when it cannot.
bool writeStaged(int folder, const std::string& name, int input, mode_t mode) {
    // O_EXCL refuses a name that is already taken, so nothing that lies in the folder is
    // overwritten. The file starts as 0600 and gets its real mode by fchmod once the contents are
    // in, which the umask does not alter.
    const FileDescriptor output(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool written = output.isValid() && copyContents(input, output.get()) &&
                         ::fchmod(output.get(), mode) == 0 && ::fsync(output.get()) == 0;
    // Only a file this call created is unlinked: when the open failed, the name may belong to
    // another entry. errno is saved because unlinkat may overwrite it, and copyFile reports it
    // through failWithErrno.
    if (!written && output.isValid()) {
        const int error = errno;
        ::unlinkat(folder, name.c_str(), 0);
        errno = error;
    }
    return written;
}

// At most `bytes` bytes of the text, cut before a character, not inside one.
std::string shortened(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    // Three bytes are kept for the ellipsis in UTF-8, so bytes must be at least 3 or the
    // subtraction wraps. With a limit of 10 the cut starts at 7; if a two-byte character fills
    // bytes 6 and 7, byte 7 is a continuation byte (10xxxxxx), end moves to 6 and the result has 9
    // bytes.
    size_t end = bytes - 3;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end) + "…";
}

// Looks at the folder itself, where lookup would answer from planned_ first. A stat that fails
// reads as missing, and whatever is neither folder nor link, a FIFO too, counts as a file. The
// target of a link stays empty, so only the kind is of use.
tree_rule::Entry entryOnDisk(int folder, const std::string& name) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return {};
    }
    return {S_ISDIR(status.st_mode)   ? tree_rule::Kind::folder
            : S_ISLNK(status.st_mode) ? tree_rule::Kind::link
                                      : tree_rule::Kind::file,
            {}};
}

} // namespace

StagedRun::StagedRun(const InstallFolder& folder, int journal, std::function<void()> afterStep)
    : folder_(folder), journal_(journal), afterStep_(std::move(afterStep)) {}

// Searches upward from next_, so a number is not given out twice in a run, even in different
// folders. If next_ is 4 and the folder holds an entry with the staged or kept name of 4, the
// search goes on with 5. The components must not be empty, as the last one is replaced by the name
// to test.
unsigned StagedRun::freeNumber(const Components& components) const {
    Components beside(components.begin(), components.end() - 1);
    beside.emplace_back();
    // The disk decides, not what the run plans: an entry the run removes stays until the end.
    const auto inUse = [this, &beside](const std::string& name) {
        beside.back() = name;
        return folder_.lookup(beside).kind != tree_rule::Kind::missing;
    };
    unsigned number = next_;
    while (inUse(install_journal::stagedName(number)) || inUse(install_journal::keptName(number))) {
        ++number;
    }
    return number;
}

// Callers take the number before they touch the disk, so a run stopped between the two leaves a
// record without its entry rather than an entry without its record. Numbers start at 1, which
// leaves 0 free to mean failure.
unsigned StagedRun::record(Kind kind, const Components& components) {
    // What the journal's reading would refuse is never written: the run could not be undone.
    if (!tree_rule::pathBelowRoot(tree_rule::join(components))) {
        updater_log::write("The update's journal cannot note " +
                               updater_log::outside(tree_rule::join(components)),
                           LogLevel::error);
        return 0;
    }
    const unsigned number = freeNumber(components);
    // Not flushed: until the run goes into place, what a lost machine leaves unnoted is staged
    // under names of its own and touches nothing the launcher uses.
    if (!note(install_journal::format({kind, number, tree_rule::join(components)}), false)) {
        if (!journalFull_) {
            updater_log::write(std::string("The update's journal cannot be written: ") + std::strerror(errno),
                               LogLevel::error);
        }
        return 0;
    }
    // Moves on only once the record is in the journal. afterStep_ then runs before the caller acts
    // on the record, so the hook sees the journal one step ahead of the folder.
    next_ = number + 1;
    if (afterStep_) {
        afterStep_();
    }
    return number;
}

bool StagedRun::fail(const std::string& operation, const std::string& path, const std::string& reason,
                     bool refused) {
    ++failures_.count;
    failures_.refused = refused ? 1 : 0;
    if (failureCells_ != nullptr) {
        *failureCells_ = failures_;
    }
    InstallFolder::fail(operation, path, reason);
    // The reason the run is undone, for the launcher that starts next. The step that finds the
    // journal full notes that in the room kept beyond the bound, once, so that the reason is never
    // lost; escaped, the text stays within that room.
    const auto record = [&operation, &path](const std::string& why) {
        return install_journal::format({Kind::failed, 0,
                                        shortened(operation + " failed for " + path + ": " + why,
                                                  install_journal::kMaxReasonBytes / 2)});
    };
    if (!journalFull_ && note(record(reason), false)) {
        return false;
    }
    // Appends directly, since note refuses everything once journalFull_ is set. closed_ is set
    // first, so that the closing record is tried a single time however many steps fail after it.
    if (journalFull_ && !closed_) {
        closed_ = true;
        install_journal::append(journal_, record(journalFullReason()), false);
    }
    return false;
}

std::string StagedRun::journalFullReason() {
    return "the release needs more than an update's journal may hold (" +
           std::to_string(install_journal::kMaxStagingBytes) + " bytes)";
}

bool StagedRun::failForJournal(const std::string& operation, const std::string& path) {
    return fail(operation, path, journalFull_ ? journalFullReason() : "the journal cannot be written");
}

// Once the bound was hit, a shorter line that would still fit is refused too, so the journal has
// no gap between the steps it holds. A size of exactly kMaxStagingBytes is still allowed.
bool StagedRun::note(const std::string& lines, bool flush) {
    struct stat status {};
    if (::fstat(journal_, &status) != 0) {
        return false;
    }
    if (journalFull_ ||
        static_cast<size_t>(status.st_size) + lines.size() > install_journal::kMaxStagingBytes) {
        if (!journalFull_) {
            updater_log::write("The update's journal would be longer than an update may write (" +
                                   std::to_string(install_journal::kMaxStagingBytes) +
                                   " bytes): no further step is taken",
                               LogLevel::error);
        }
        journalFull_ = true;
        errno = EFBIG;
        return false;
    }
    return install_journal::append(journal_, lines, flush);
}

bool StagedRun::failWithErrno(const std::string& operation, const std::string& path) {
    const int error = errno;
    return fail(operation, path, std::strerror(error), error == EACCES || error == EPERM);
}

bool StagedRun::failForRunName(const std::string& operation, const std::string& path) {
    return fail(operation, path, "its name is one the updater stages and keeps entries under");
}

std::optional<InstallFolder::Entry> StagedRun::entryAt(const char* operation, const std::string& path,
                                                       const Components& components, bool* folderMissing) {
    InstallFolder::Unreached unreached;
    InstallFolder::Entry entry{
        folder_.openFolder(Components(components.begin(), components.end() - 1), &unreached),
        components.back()};
    if (entry.folder.isValid()) {
        return entry;
    }
    if (folderMissing != nullptr && unreached.missing) {
        *folderMissing = true;
    } else {
        fail(operation, path, unreached.reason, unreached.refused);
    }
    return std::nullopt;
}

// A removed path is kept in planned_ as an empty entry, not erased from it, so that the plan says
// missing while the disk still has the file.
tree_rule::Entry StagedRun::lookup(const Components& components) const {
    if (const auto planned = planned_.find(tree_rule::join(components)); planned != planned_.end()) {
        return planned->second;
    }
    return folder_.lookup(components);
}

bool StagedRun::copyFile(const std::string& source, const std::string& destination) {
    const char* const operation = "copy_file";
    const auto components = folder_.componentsBeneath(destination);
    if (!components || components->empty()) {
        return fail(operation, destination, InstallFolder::kOutside);
    }
    if (install_journal::isRunName(components->back())) {
        return failForRunName(operation, destination);
    }
    const auto entry = entryAt(operation, destination, *components);
    if (!entry) {
        return false;
    }
    if (lookup(*components).kind == tree_rule::Kind::folder) {
        return fail(operation, destination, "a folder stands there");
    }
    // Non-blocking, so that naming a pipe cannot stall the run; regular files read as usual.
    const FileDescriptor input(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!input.isValid() || ::fstat(input.get(), &status) != 0) {
        return failWithErrno(operation, source);
    }
    if (!S_ISREG(status.st_mode)) {
        return fail(operation, source, "not a regular file");
    }
    const unsigned number = record(Kind::file, *components);
    if (number == 0) {
        return failForJournal(operation, destination);
    }
    if (!writeStaged(entry->folder.get(), install_journal::stagedName(number), input.get(),
                     status.st_mode & kModeMask)) {
        return failWithErrno(operation, destination);
    }
    planned_[tree_rule::join(*components)] = {tree_rule::Kind::file, {}};
    staged_[tree_rule::join(*components)] = number;
    return true;
}

bool StagedRun::deleteFile(const std::string& path) {
    const char* const operation = "delete_file";
    // What is gone already counts as deleted: an elevated run repeats the deletes of the first.
    const auto gone = [operation, &path] {
        updater_log::write(std::string(operation) + ": " + updater_log::outside(path) + " is gone already");
        return true;
    };
    const auto components = folder_.componentsBeneath(path);
    if (!components || components->empty()) {
        return fail(operation, path, InstallFolder::kOutside);
    }
    bool folderMissing = false;
    const auto entry = entryAt(operation, path, *components, &folderMissing);
    if (!entry) {
        return folderMissing && gone();
    }
    const tree_rule::Entry found = lookup(*components);
    if (found.kind == tree_rule::Kind::missing) {
        return gone();
    }
    if (found.kind == tree_rule::Kind::folder) {
        return fail(operation, path, std::strerror(EISDIR));
    }
    // Taken away only when the run goes into place: the folder must let it go then.
    if (entryOnDisk(entry->folder.get(), entry->name).kind != tree_rule::Kind::missing &&
        ::faccessat(entry->folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return failWithErrno(operation, path);
    }
    const unsigned number = record(Kind::remove, *components);
    if (number == 0) {
        return failForJournal(operation, path);
    }
    // From here lookup reports the path as missing, so a second delete counts as gone and a new
    // file or link may be staged for it. clearWay finds the record's number in removed_ if a
    // folder is wanted there.
    planned_[tree_rule::join(*components)] = {};
    removed_[tree_rule::join(*components)] = number;
    staged_.erase(tree_rule::join(*components));
    return true;
}

// Walks from the install folder down, each component opened relative to the one before: for a/b/c,
// made is a, then a/b, then a/b/c, and each folder that is missing gets a record of its own.
// Opening with O_NOFOLLOW from the parent's descriptor keeps the walk from passing through a link.
bool StagedRun::createDirectory(const std::string& path) {
    const char* const operation = "create_directory";
    const auto components = folder_.componentsBeneath(path);
    if (!components || components->empty()) {
        return fail(operation, path, InstallFolder::kOutside);
    }
    FileDescriptor current = folder_.openFolder({});
    bool created = false;
    for (size_t index = 0; index < components->size(); ++index) {
        const std::string& component = (*components)[index];
        const Components made(components->begin(),
                              components->begin() + static_cast<std::ptrdiff_t>(index) + 1);
        if (!clearWay(current.get(), made)) {
            return failWithErrno(operation, path);
        }
        // Noted before it is made, as every step: nothing else changes the folder meanwhile, so
        // undoing the run never removes a folder that was there.
        const bool missing = entryOnDisk(current.get(), component).kind == tree_rule::Kind::missing;
        if (missing && install_journal::isRunName(component)) {
            return failForRunName(operation, path);
        }
        if (missing && record(Kind::folder, made) == 0) {
            return failForJournal(operation, path);
        }
        created = missing && ::mkdirat(current.get(), component.c_str(), 0755) == 0;
        if (missing && !created && errno != EEXIST) {
            return failWithErrno(operation, path);
        }
        FileDescriptor next(::openat(current.get(), component.c_str(), kFolderFlags));
        if (!next.isValid()) {
            const InstallFolder::Unreached unreached =
                InstallFolder::unreachedAt(current.get(), *components, index);
            return fail(operation, path, unreached.reason, unreached.refused);
        }
        current = std::move(next);
    }
    // created speaks of the last component alone, which is enough: if a parent had to be made, it
    // was empty, so the last one had to be made too.
    if (!created) {
        updater_log::write(std::string(operation) + ": " + updater_log::outside(path) + " is there already");
    }
    return true;
}

// Acts only where deleteFile noted the path and something other than a folder still stands on
// disk. After the rename the name is free, so a second call for the path does nothing.
bool StagedRun::clearWay(int parent, const Components& components) {
    const std::string path = tree_rule::join(components);
    const auto removal = removed_.find(path);
    if (removal == removed_.end() ||
        entryOnDisk(parent, components.back()).kind == tree_rule::Kind::missing ||
        entryOnDisk(parent, components.back()).kind == tree_rule::Kind::folder) {
        return true;
    }
    // The release puts a folder where it drops a file: the file goes now, kept aside as it would
    // be at the end, so that undoing the run brings it back.
    if (!note(install_journal::format({Kind::drop, removal->second, {}}), true)) {
        return false;
    }
    // The drop record above was flushed, unlike those of record, because this rename touches an
    // installed file and must not reach the disk ahead of its record. The kept name was found free
    // in this same folder by freeNumber when the removal was noted.
    return ::renameat(parent, components.back().c_str(), parent,
                      install_journal::keptName(removal->second).c_str()) == 0;
}

bool StagedRun::changeMode(const std::string& path, long long mode) {
    const char* const operation = "change_mode";
    if (mode < 0) {
        return fail(operation, path, "the mode is negative");
    }
    const auto components = folder_.componentsBeneath(path);
    if (!components || components->empty()) {
        return fail(operation, path, InstallFolder::kOutside);
    }
    const auto entry = entryAt(operation, path, *components);
    if (!entry) {
        return false;
    }
    const auto staged = staged_.find(tree_rule::join(*components));
    // Until the run goes into place, the plain name still leads to the old file or to nothing, so
    // a path with a staged copy has to be opened by its staged name.
    const std::string name =
        staged != staged_.end() ? install_journal::stagedName(staged->second) : entry->name;
    // O_PATH needs no right to read the target, and together with O_NOFOLLOW it opens a link
    // itself instead of failing, which lets the S_ISLNK test below see it. fchmod does not work on
    // such a descriptor, hence the way through /proc.
    const FileDescriptor target(::openat(entry->folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!target.isValid() || ::fstat(target.get(), &status) != 0) {
        return failWithErrno(operation, path);
    }
    if (S_ISLNK(status.st_mode)) {
        return fail(operation, path, "is a link");
    }
    // The descriptor pins the very file checked above; its /proc entry lets chmod reach it.
    const std::string pinned = "/proc/self/fd/" + std::to_string(target.get());
    if (::chmod(pinned.c_str(), static_cast<mode_t>(mode) & kModeMask) != 0) {
        return failWithErrno(operation, path);
    }
    return true;
}

bool StagedRun::createSymbol(const std::string& folder, const std::string& target, const std::string& name) {
    const char* const operation = "create_symbol";
    const std::string link = folder + "/" + name;
    const auto components = folder_.componentsBeneath(folder);
    if (!components || !isSingleName(name)) {
        return fail(operation, link, InstallFolder::kOutside);
    }
    if (install_journal::isRunName(name)) {
        return failForRunName(operation, link);
    }
    const tree_rule::Lookup lookup = [this](const Components& entry) {
        return this->lookup(entry);
    };
    Components place = *components;
    place.push_back(name);
    if (const auto problem = tree_rule::placeProblem(place, lookup)) {
        return fail(operation, link, "it " + updater_log::outside(*problem));
    }
    if (const auto problem = tree_rule::targetProblem(*components, target, lookup, folder_.roots(),
                                                      tree_rule::Resolution::mayBeLater)) {
        return fail(operation, link,
                    "its target " + updater_log::outside(target) + " " + updater_log::outside(*problem));
    }
    const tree_rule::Entry there = lookup(place);
    if (there.kind == tree_rule::Kind::link && there.target == target) {
        // Made by an earlier pass of the same script: the elevated run repeats it whole.
        updater_log::write(std::string(operation) + ": " + updater_log::outside(link) + " is there already");
        return true;
    }
    // A link with another target is refused too, not replaced: the script has to delete it first,
    // after which lookup says missing and the new link can be staged.
    if (there.kind != tree_rule::Kind::missing) {
        return fail(operation, link, std::strerror(EEXIST));
    }
    InstallFolder::Unreached unreached;
    const FileDescriptor linkFolder = folder_.openFolder(*components, &unreached);
    if (!linkFolder.isValid()) {
        return fail(operation, link, unreached.reason, unreached.refused);
    }
    const unsigned number = record(Kind::link, place);
    if (number == 0) {
        return failForJournal(operation, link);
    }
    const std::string staged = install_journal::stagedName(number);
    if (::symlinkat(target.c_str(), linkFolder.get(), staged.c_str()) != 0) {
        return failWithErrno(operation, link);
    }
    // The target is kept in the plan so that the same link asked for again in this run is found
    // with an equal target and counts as made.
    planned_[tree_rule::join(place)] = {tree_rule::Kind::link, target};
    staged_[tree_rule::join(place)] = number;
    return true;
}

} // namespace updater
