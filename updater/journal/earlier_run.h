#pragma once

#include "updater/journal/install_folder.h"
#include "updater/journal/install_run.h"

#include <string>

namespace updater {

// Settles the run that the journal at journalPath records, when an earlier pass left it
// unfinished, and logs what became of it.
install_run::Settled settleEarlierRun(const InstallFolder& folder, const std::string& journalPath);

} // namespace updater
