/*
 * Resolves paths below the install folder and opens them without following links. The constructor
 * keeps a descriptor of the folder and its component lists, as given and as resolved.
 * componentsBeneath matches an absolute path against those lists, and openFolder and lookup walk
 * such components from the descriptor, so later changes to the folder's own path do not redirect
 * them. When a component cannot be opened, unreachedAt finds out why.
 */
#include "updater/journal/install_folder.h"

#include "platform/common/tree_rule.h"
#include "updater/journal/updater_log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {

namespace {

// O_PATH gives a descriptor for use with the *at calls without needing read permission on the
// folder. O_NOFOLLOW together with O_DIRECTORY makes the open fail on a link.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isRefusal(int error) { return error == EACCES || error == EPERM; }

// The absolute path's components with "." and ".." applied lexically; nothing for a relative path.
std::optional<std::vector<std::string>> lexicalComponents(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    // "/opt/app/../lib//x/." gives opt, lib, x: empty parts and "." are skipped, and ".." removes
    // the part before it. At the root, ".." has nothing to remove and is ignored.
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
    // If the current folder cannot be found, the path stays relative and lexicalComponents gives
    // nothing for it.
    if (::getcwd(current.data(), current.size()) == nullptr) {
        return path;
    }
    return std::string(current.data()) + "/" + path;
}

} // namespace

InstallFolder::InstallFolder(const std::string& folder) {
    const std::string absolute = absolutePath(folder);
    const auto given = lexicalComponents(absolute);
    if (given) {
        roots_.push_back(*given);
    }
    if (char* resolved = ::realpath(absolute.c_str(), nullptr)) {
        // The resolved form is added when it differs, so a path may use either spelling. If
        // /opt/app links to /srv/app, both are roots.
        if (const auto real = lexicalComponents(resolved); real && real != given) {
            roots_.push_back(*real);
        }
        std::free(resolved);
    }
    // O_NOFOLLOW is left out here on purpose of the walk below: the install folder itself may be
    // reached through a link, and the ban on links starts beneath it.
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
        // Whole components are compared, so with the root /opt/app the path /opt/app/bin/tool
        // gives bin, tool, while /opt/application does not match. The root itself gives an empty
        // list, which differs from nothing.
        if (components->size() >= root.size() && std::equal(root.begin(), root.end(), components->begin())) {
            return Components(components->begin() + static_cast<std::ptrdiff_t>(root.size()),
                              components->end());
        }
    }
    return std::nullopt;
}

FileDescriptor InstallFolder::openFolder(const Components& components, Unreached* unreached) const {
    // Starts from a duplicate, so the caller owns the result and the walk can close each folder it
    // leaves. An empty component list returns the install folder itself.
    FileDescriptor current(::fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0));
    for (size_t index = 0; index < components.size() && current.isValid(); ++index) {
        FileDescriptor next(::openat(current.get(), components[index].c_str(), kFolderFlags));
        // Has to run before the move below, while current is still the parent and errno is still
        // that of the failed open.
        if (!next.isValid() && unreached != nullptr) {
            *unreached = unreachedAt(current.get(), components, index);
        }
        current = std::move(next);
    }
    // An empty reason means the duplicate at the start failed, since unreachedAt describes a
    // failed component.
    if (!current.isValid() && unreached != nullptr && unreached->reason.empty()) {
        *unreached = {std::strerror(errno), false, isRefusal(errno)};
    }
    return current;
}

std::string folderOf(const std::string& filePath) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(filePath, error);
    return (error ? std::filesystem::path(filePath) : absolute).parent_path().string();
}

bool sameFolder(const std::string& a, const std::string& b) {
    char* first = ::realpath(a.c_str(), nullptr);
    char* second = ::realpath(b.c_str(), nullptr);
    const bool same = first != nullptr && second != nullptr && std::strcmp(first, second) == 0;
    std::free(first);
    std::free(second);
    return same || a == b;
}

std::string InstallFolder::path() const {
    return roots_.empty() ? std::string() : "/" + tree_rule::join(roots_.front());
}

bool InstallFolder::fail(const std::string& operation, const std::string& path, const std::string& reason) {
    updater_log::write(operation + " failed for " + updater_log::outside(path) + ": " + reason,
                       LogLevel::warning);
    return false;
}

bool InstallFolder::failWithErrno(const std::string& operation, const std::string& path) {
    return fail(operation, path, std::strerror(errno));
}

InstallFolder::Unreached InstallFolder::unreachedAt(int parent, const Components& components, size_t index) {
    // Saved first, because the fstatat below may overwrite errno, and the last return reports why
    // the open failed.
    const int openError = errno;
    const std::string name = updater_log::outside(
        tree_rule::join({components.begin(), components.begin() + static_cast<std::ptrdiff_t>(index) + 1}));
    struct stat status {};
    if (::fstatat(parent, components[index].c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Unreached{"the folder " + name + " is not there", true}
                               : Unreached{std::strerror(errno), false, isRefusal(errno)};
    }
    if (S_ISLNK(status.st_mode)) {
        return {"its folder cannot be reached without following the link " + name, false, false, true};
    }
    if (!S_ISDIR(status.st_mode)) {
        return {name + " is a file, not a folder", false, false, true};
    }
    return {name + ": " + std::strerror(openError), false, isRefusal(openError)};
}

tree_rule::Entry InstallFolder::lookup(const Components& components) const {
    if (components.empty()) {
        return {tree_rule::Kind::folder, {}};
    }
    const FileDescriptor folder = openFolder(Components(components.begin(), components.end() - 1));
    struct stat status {};
    if (!folder.isValid() ||
        ::fstatat(folder.get(), components.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // An absent entry and one whose folder cannot be reached give the same default result.
        return {};
    }
    if (S_ISDIR(status.st_mode)) {
        return {tree_rule::Kind::folder, {}};
    }
    if (!S_ISLNK(status.st_mode)) {
        return {tree_rule::Kind::file, {}};
    }
    // readlinkat does not report truncation, so the buffer has one byte to spare. For a size of 5
    // it holds 6; a length of 6 means the link grew, and the target is emptied.
    std::string target(static_cast<size_t>(status.st_size) + 1, '\0');
    const ssize_t length =
        ::readlinkat(folder.get(), components.back().c_str(), target.data(), target.size());
    // A link that changes while it is read is judged by what it says now, which is no target.
    target.resize(length < 0 || static_cast<size_t>(length) >= target.size() ? 0
                                                                             : static_cast<size_t>(length));
    return {tree_rule::Kind::link, target};
}

} // namespace updater
