#pragma once

#include "updater/journal/install_folder.h"
#include "updater/journal/install_run.h"
#include "updater/update_script.h"

#include <functional>
#include <string>
#include <string_view>

namespace updater {

enum class PassEnd {
    inPlace,     // every step of the script is in place
    needsRights, // undone: a step failed for want of rights (the script asked for them, or putting
                 // the run in place met a file it may not replace)
    failed,      // undone, or not begun: the install is as it was
};

// One pass of the update script over the install folder, all or nothing: first settles a run
// that an earlier pass left unfinished (its journal at journalPath), then stages the script's
// steps, and puts them in place only when the script ran to its end without asking for rights;
// otherwise, or when a step cannot be put in place, undoes them. Each step is noted in the
// journal before it acts. afterStep, when set, is called after each noted step.
PassEnd applyScript(std::string_view script, const InstallFolder& folder, const std::string& journalPath,
                    const ScriptLimits& limits, const std::function<void()>& afterStep = {});

} // namespace updater
