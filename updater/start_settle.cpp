#include "updater/start_settle.h"

#include "updater/journal/earlier_run.h"
#include "updater/journal/install_folder.h"
#include "updater/journal/updater_log.h"
#include "updater/settled_record.h"

#include <sys/stat.h>

namespace start_settle {

using updater::folderOf;

int settle(const std::string& launcherPath, const std::string& journalPath) {
    struct stat status {};
    if (::lstat(journalPath.c_str(), &status) != 0) {
        return 0;
    }
    updater_log::write("A start of the launcher " + updater_log::outside(launcherPath) +
                       " settles what the journal " + updater_log::outside(journalPath) + " records");
    const install_run::Settled settled =
        updater::settleEarlierRun(updater::InstallFolder(folderOf(launcherPath)), journalPath);
    using State = install_run::Settled::State;
    if (settled.state == State::busy || settled.state == State::unsettled) {
        // The launcher finds it so itself, and says so.
        return 1;
    }
    // The record carries no list: what stays to remove the launcher finds listed itself, so a
    // record says "removed" only of what is gone.
    if (settled.state == State::cleared && !settled.left.empty()) {
        return 0;
    }
    if (!settled_record::append(folderOf(journalPath), settled)) {
        updater_log::write("What was settled cannot be noted for the launcher's log in " +
                               updater_log::outside(folderOf(journalPath)),
                           LogLevel::warning);
    }
    return 0;
}

int inEntry(const char* launcherPath, const char* journalPath) noexcept {
    try {
        updater_log::openIn(folderOf(journalPath));
        return settle(launcherPath, journalPath);
    } catch (const std::exception& error) {
        updater_log::write(std::string("The start's own settle stopped: ") + error.what(), LogLevel::severe);
        return 1;
    }
}

} // namespace start_settle
