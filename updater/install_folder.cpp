#include "updater/install_folder.h"

#include "platform/common/replace_file.h"
#include "platform/common/tree_rule.h"
#include "updater/updater_log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {

namespace {

constexpr mode_t kModeMask = 0755;
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The absolute path's components with "." and ".." applied lexically; nothing for a relative path.
std::optional<std::vector<std::string>> lexicalComponents(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!components.empty()) {
                components.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            components.push_back(part);
        }
        start = end + 1;
    }
    return components;
}

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path.front() == '/') {
        return path;
    }
    std::array<char, PATH_MAX> current{};
    if (::getcwd(current.data(), current.size()) == nullptr) {
        return path;
    }
    return std::string(current.data()) + "/" + path;
}

bool isSingleName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool fail(const std::string& operation, const std::string& path, const std::string& reason) {
    updater_log::write(operation + " failed for " + updater_log::outside(path) + ": " + reason,
                       LogLevel::warning);
    return false;
}

bool failWithErrno(const std::string& operation, const std::string& path) {
    return fail(operation, path, std::strerror(errno));
}

const char* const kOutside = "not inside the install folder";

// Why components[index] in the open folder `parent` cannot be opened as a real folder.
InstallFolder::Unreached unreachedAt(int parent, const std::vector<std::string>& components, size_t index) {
    const int openError = errno;
    const std::string name = updater_log::outside(
        tree_rule::join({components.begin(), components.begin() + static_cast<std::ptrdiff_t>(index) + 1}));
    struct stat status {};
    if (::fstatat(parent, components[index].c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? InstallFolder::Unreached{"the folder " + name + " is not there", true}
                               : InstallFolder::Unreached{std::strerror(errno), false};
    }
    if (S_ISLNK(status.st_mode)) {
        return {"its folder cannot be reached without following the link " + name, false};
    }
    if (!S_ISDIR(status.st_mode)) {
        return {name + " is a file, not a folder", false};
    }
    return {name + ": " + std::strerror(openError), false};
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

} // namespace

InstallFolder::InstallFolder(const std::string& folder) {
    const std::string absolute = absolutePath(folder);
    const auto given = lexicalComponents(absolute);
    if (given) {
        roots_.push_back(*given);
    }
    if (char* resolved = ::realpath(absolute.c_str(), nullptr)) {
        if (const auto real = lexicalComponents(resolved); real && real != given) {
            roots_.push_back(*real);
        }
        std::free(resolved);
    }
    folder_ = FileDescriptor(::open(absolute.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_.isValid()) {
        updater_log::write("Cannot open the install folder " + updater_log::outside(absolute) + ": " +
                               std::strerror(errno),
                           LogLevel::error);
    }
}

std::optional<InstallFolder::Components> InstallFolder::componentsBeneath(const std::string& path) const {
    const auto components = lexicalComponents(path);
    if (!components) {
        return std::nullopt;
    }
    for (const Components& root : roots_) {
        if (components->size() >= root.size() && std::equal(root.begin(), root.end(), components->begin())) {
            return Components(components->begin() + static_cast<std::ptrdiff_t>(root.size()),
                              components->end());
        }
    }
    return std::nullopt;
}

FileDescriptor InstallFolder::openFolder(const Components& components, Unreached* unreached) const {
    FileDescriptor current(::fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0));
    for (size_t index = 0; index < components.size() && current.isValid(); ++index) {
        FileDescriptor next(::openat(current.get(), components[index].c_str(), kFolderFlags));
        if (!next.isValid() && unreached != nullptr) {
            *unreached = unreachedAt(current.get(), components, index);
        }
        current = std::move(next);
    }
    if (!current.isValid() && unreached != nullptr && unreached->reason.empty()) {
        *unreached = {std::strerror(errno), false};
    }
    return current;
}

std::optional<InstallFolder::Entry>
InstallFolder::entryBeneath(const char* operation, const std::string& path, bool* folderMissing) const {
    const auto components = componentsBeneath(path);
    if (!components || components->empty()) {
        fail(operation, path, kOutside);
        return std::nullopt;
    }
    Unreached unreached;
    Entry entry{openFolder(Components(components->begin(), components->end() - 1), &unreached),
                components->back()};
    if (!entry.folder.isValid()) {
        if (folderMissing != nullptr && unreached.missing) {
            *folderMissing = true;
        } else {
            fail(operation, path, unreached.reason);
        }
        return std::nullopt;
    }
    return entry;
}

bool InstallFolder::copyFile(const std::string& source, const std::string& destination) const {
    const char* const operation = "copy_file";
    const auto entry = entryBeneath(operation, destination);
    if (!entry) {
        return false;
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
    const replace_file::Options options{".zorvan-update-XXXXXXXX", status.st_mode & kModeMask};
    const replace_file::Outcome outcome =
        replace_file::replace(entry->folder.get(), entry->name, options,
                              [&input](int to) { return copyContents(input.get(), to); });
    if (!outcome.replaced()) {
        errno = outcome.error;
        return failWithErrno(operation, destination);
    }
    if (!outcome.succeeded()) {
        // The copy is in place; only its lasting through a crash is in doubt.
        updater_log::write(std::string(operation) + " could not flush the folder of " +
                               updater_log::outside(destination) + ": " + std::strerror(outcome.error),
                           LogLevel::warning);
    }
    return true;
}

bool InstallFolder::deleteFile(const std::string& path) const {
    const char* const operation = "delete_file";
    // What is gone already counts as deleted: an elevated run repeats the deletes of the first.
    const auto gone = [operation, &path] {
        updater_log::write(std::string(operation) + ": " + updater_log::outside(path) + " is gone already");
        return true;
    };
    bool folderMissing = false;
    const auto entry = entryBeneath(operation, path, &folderMissing);
    if (!entry) {
        return folderMissing && gone();
    }
    if (::unlinkat(entry->folder.get(), entry->name.c_str(), 0) != 0) {
        return errno == ENOENT ? gone() : failWithErrno(operation, path);
    }
    return true;
}

bool InstallFolder::createDirectory(const std::string& path) const {
    const char* const operation = "create_directory";
    const auto components = componentsBeneath(path);
    if (!components || components->empty()) {
        return fail(operation, path, kOutside);
    }
    FileDescriptor current = openFolder({});
    bool created = false;
    for (size_t index = 0; index < components->size(); ++index) {
        const std::string& component = (*components)[index];
        created = ::mkdirat(current.get(), component.c_str(), 0755) == 0;
        if (!created && errno != EEXIST) {
            return failWithErrno(operation, path);
        }
        FileDescriptor next(::openat(current.get(), component.c_str(), kFolderFlags));
        if (!next.isValid()) {
            return fail(operation, path, unreachedAt(current.get(), *components, index).reason);
        }
        current = std::move(next);
    }
    // The script makes only folders that were missing when it was written, so one that is there
    // now was made by an earlier pass of the same script: the elevated run repeats it whole.
    if (!created) {
        updater_log::write(std::string(operation) + ": " + updater_log::outside(path) + " is there already");
    }
    return true;
}

bool InstallFolder::changeMode(const std::string& path, long long mode) const {
    const char* const operation = "change_mode";
    if (mode < 0) {
        return fail(operation, path, "the mode is negative");
    }
    const auto entry = entryBeneath(operation, path);
    if (!entry) {
        return false;
    }
    const FileDescriptor target(
        ::openat(entry->folder.get(), entry->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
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

tree_rule::Entry InstallFolder::lookup(const Components& components) const {
    if (components.empty()) {
        return {tree_rule::Kind::folder, {}};
    }
    const FileDescriptor folder = openFolder(Components(components.begin(), components.end() - 1));
    struct stat status {};
    if (!folder.isValid() ||
        ::fstatat(folder.get(), components.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return {};
    }
    if (S_ISDIR(status.st_mode)) {
        return {tree_rule::Kind::folder, {}};
    }
    if (!S_ISLNK(status.st_mode)) {
        return {tree_rule::Kind::file, {}};
    }
    std::string target(static_cast<size_t>(status.st_size) + 1, '\0');
    const ssize_t length =
        ::readlinkat(folder.get(), components.back().c_str(), target.data(), target.size());
    // A link that changes while it is read is judged by what it says now, which is no target.
    target.resize(length < 0 || static_cast<size_t>(length) >= target.size() ? 0
                                                                             : static_cast<size_t>(length));
    return {tree_rule::Kind::link, target};
}

bool InstallFolder::createSymbol(const std::string& folder, const std::string& target,
                                 const std::string& name) const {
    const char* const operation = "create_symbol";
    const std::string link = folder + "/" + name;
    const auto components = componentsBeneath(folder);
    if (!components || !isSingleName(name)) {
        return fail(operation, link, kOutside);
    }
    const tree_rule::Lookup lookup = [this](const Components& entry) {
        return this->lookup(entry);
    };
    Components place = *components;
    place.push_back(name);
    if (const auto problem = tree_rule::placeProblem(place, lookup)) {
        return fail(operation, link, "it " + updater_log::outside(*problem));
    }
    if (const auto problem = tree_rule::targetProblem(*components, target, lookup, roots_,
                                                      tree_rule::Resolution::mayBeLater)) {
        return fail(operation, link,
                    "its target " + updater_log::outside(target) + " " + updater_log::outside(*problem));
    }
    Unreached unreached;
    const FileDescriptor linkFolder = openFolder(*components, &unreached);
    if (!linkFolder.isValid()) {
        return fail(operation, link, unreached.reason);
    }
    if (::symlinkat(target.c_str(), linkFolder.get(), name.c_str()) != 0) {
        return failWithErrno(operation, link);
    }
    return true;
}

} // namespace updater
