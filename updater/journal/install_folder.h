#pragma once

#include "platform/common/file_descriptor.h"
#include "platform/common/tree_rule.h"

#include <optional>
#include <string>
#include <vector>

namespace updater {

// The launcher's install folder: the only place an update script may change. Every path a
// script names is resolved beneath this folder one component at a time, and no component
// may be a symbolic link, so an elevated run can never be steered outside it.
class InstallFolder {
public:
    // folder: the folder of the launcher's executable, absolute or relative to the current one.
    explicit InstallFolder(const std::string& folder);

    // Why a folder cannot be opened through real folders.
    struct Unreached {
        std::string reason;
        bool missing = false;   // a folder on the way is not there
        bool refused = false;   // the system refused the user (EACCES, EPERM)
        bool notFolder = false; // a link or a file stands where a folder on the way should
    };

    using Components = std::vector<std::string>;
    // A path's last component and its folder, opened without following links.
    struct Entry {
        FileDescriptor folder;
        std::string name;
    };

    // The components of an absolute path below the install folder; nothing for one outside.
    std::optional<Components> componentsBeneath(const std::string& path) const;
    FileDescriptor openFolder(const Components& components, Unreached* unreached = nullptr) const;
    // Why components[index], in the open folder `parent`, cannot be opened as a real folder.
    static Unreached unreachedAt(int parent, const Components& components, size_t index);
    // What lies at the components below the install folder, reached without following a link.
    tree_rule::Entry lookup(const Components& components) const;
    // The folder as given and as the system resolves it, from the system's root.
    const std::vector<Components>& roots() const { return roots_; }
    // The absolute path of the install folder as given.
    std::string path() const;

    static constexpr const char* kOutside = "not inside the install folder";
    // Log the failure of an operation on a path as a warning; false.
    static bool fail(const std::string& operation, const std::string& path, const std::string& reason);
    static bool failWithErrno(const std::string& operation, const std::string& path);

private:
    std::vector<Components> roots_; // the folder as given and as resolved by the system
    FileDescriptor folder_;
};

// The absolute folder that holds the file.
std::string folderOf(const std::string& filePath);

// Whether the two paths name one folder, as given or as the system resolves them.
bool sameFolder(const std::string& a, const std::string& b);

} // namespace updater
