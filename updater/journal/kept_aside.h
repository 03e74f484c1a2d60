#pragma once

#include "updater/journal/install_folder.h"

#include <string>
#include <string_view>
#include <vector>

// What updates kept aside or staged and could not remove once their run was over (a copy the
// system will not let go of, a full disk), listed in a file of its own beside the journal, so that
// no journal stays for it: a start spawns the updater only for a run that needs settling, and an
// updater of an earlier release, which knows nothing of this file, finds no record it takes for
// damage. The next updater run or launcher start removes what is listed.
namespace kept_aside {

// Beside the journal, in the application-support folder.
inline constexpr std::string_view kFileName = "update_left";

// Adds the paths (below the install folder, each a run's own name) to the list in the folder;
// false (logged) when they cannot be noted.
bool add(const std::string& folder, const std::string& install, const std::vector<std::string>& paths);

// Removes the entry at the path below the install folder, a run's own name; false (logged) when it
// stays. An entry whose folder is gone, or is no real folder, is not there to remove.
bool remove(const updater::InstallFolder& install, const std::string& path);

struct Cleared {
    bool listed = false;            // the list named something of this install
    std::vector<std::string> stays; // what still cannot be removed, and stays listed
};

// Removes what the list in the folder names for this install; only what stays stays listed.
Cleared clear(const std::string& folder, const updater::InstallFolder& install);

} // namespace kept_aside
