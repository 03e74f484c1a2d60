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
// Each operation returns false (and logs why) when it cannot be carried out.
class InstallFolder {
public:
    // folder: the folder of the launcher's executable, absolute or relative to the current one.
    explicit InstallFolder(const std::string& folder);

    // Copies through a temporary file in the destination's folder, renamed into place (then the
    // folder is flushed), so the destination is either the old or the new file. The copy keeps the source's
    // mode, masked to 0755. The source must be a regular file.
    bool copyFile(const std::string& source, const std::string& destination) const;

    // Removes a file or a link (never what a link points to); folders are refused. An entry
    // that is not there, nor its folder, counts as removed.
    bool deleteFile(const std::string& path) const;

    // Creates the folder and its missing parents; true only when the folder itself was new.
    bool createDirectory(const std::string& path) const;

    // Sets the mode, masked to 0755, of a file or folder that is not a link.
    bool changeMode(const std::string& path, long long mode) const;

    // Makes the link folder/name pointing at target, when the install folder may hold it by
    // the rule the update planner applies (tree_rule): folder reached through real folders only,
    // and target, read relative to folder when it is not absolute, inside the install folder.
    bool createSymbol(const std::string& folder, const std::string& target, const std::string& name) const;

    // Why a folder cannot be opened through real folders.
    struct Unreached {
        std::string reason;
        bool missing = false; // a folder on the way is not there
    };

private:
    using Components = std::vector<std::string>;
    // A path's last component and its folder, opened without following links.
    struct Entry {
        FileDescriptor folder;
        std::string name;
    };

    std::optional<Components> componentsBeneath(const std::string& path) const;
    FileDescriptor openFolder(const Components& components, Unreached* unreached = nullptr) const;
    // The entry's folder; nothing (the failure logged) when it cannot be opened, or, when
    // folderMissing is given, when a folder on the way is not there, which is then set instead.
    std::optional<Entry> entryBeneath(const char* operation, const std::string& path,
                                      bool* folderMissing = nullptr) const;
    // What lies at the components below the install folder, reached without following a link.
    tree_rule::Entry lookup(const Components& components) const;

    std::vector<Components> roots_; // the folder as given and as resolved by the system
    FileDescriptor folder_;
};

} // namespace updater
