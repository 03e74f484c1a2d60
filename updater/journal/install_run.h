#pragma once

#include "updater/journal/install_folder.h"

#include <functional>
#include <string>
#include <vector>

// Puts a run that StagedRun staged into the install folder, or undoes it, as its journal
// (install_journal.h) records it. In place, in this order: new entries where nothing stands,
// then those that replace an entry (kept aside under its kept name), then the removals (kept
// aside too). So no file that either release needs is missing at any moment, and whatever
// stops a run part-way, what it replaced or removed can be put back. The staged entries and their
// folders reach the disk before the commit record, and the folders again after the renames,
// before the record that the run is in place; only after that record does anything kept aside
// go, and from then on the run is only cleared up, never undone. Each step is judged from what
// lies on disk, so finishing or undoing a run again after a crash is safe.
namespace install_run {

struct Outcome {
    bool inPlace = false;
    bool needsRights = false; // a step failed for want of rights
    std::string failure;      // why not in place
    // What it kept aside or staged and could not remove once in place (paths below the install
    // folder): listed beside the journal (kept_aside.h), for a later run or start to remove.
    std::vector<std::string> left;
};

// Puts the run of the open, locked journal in place; then removes what was kept aside, what
// earlier runs left, and the journal (at journalPath), which stays only when what stays to remove
// cannot be listed. A failure leaves the run as far as it got:
// undo it.
// afterStep, when set, is called after each step.
Outcome putInPlace(int journal, const std::string& journalPath, const updater::InstallFolder& folder,
                   const std::function<void()>& afterStep = {});

// Puts back what the run replaced or removed, removes what it staged and the folders it made.
// The journal (at journalPath) then holds only the reason, for the launcher that starts next. False
// (logged) when something could not be put back, or the run is in place already (it is only
// cleared up then); the journal then stays, for a later pass.
bool undo(int journal, const std::string& journalPath, const updater::InstallFolder& folder,
          const std::string& reason);

// What became of a run that the journal at journalPath records, looked at before anything else
// changes the install folder.
struct Settled {
    enum class State {
        none,         // no journal, or one of a run stopped before it recorded anything
        busy,         // an updater is at work on it now
        setAside,     // nothing in it may be acted on (reason says why); it is kept aside
        otherInstall, // it records a run of another install folder (reason); it is kept aside
        finished,     // it was stopped while going into place, and is in place now
        undone,       // it was stopped before that, or could not be finished, and is undone now
        failed,       // the updater undid it itself (reason says why)
        unsettled,    // it could be neither finished nor undone now (the log says why)
        partly,       // it can never be settled whole (reason); the rest is undone, and it is kept aside
        cleared,      // there was no run, only what earlier runs left to remove (listed, or in the
                      // journal of an earlier release)
    };
    State state = State::none;
    std::string reason;
    std::string damage;    // where the journal is damaged; its records before that were used
    std::string asidePath; // where a journal that is kept aside went (empty: it could not be moved)
    // What stays to remove (paths below the install folder), listed beside the journal now.
    std::vector<std::string> left;
};

// Removes what runs that are over left to remove (kept_aside.h), finishes a run that was stopped
// while going into place, undoes one stopped earlier, and removes the journal of a run that was
// settled (a damaged one is kept aside instead); what still cannot be removed is listed apart. The journal
// stays while an updater holds it and when the run can be neither finished nor undone now; one that is no
// regular file, is longer than any run writes, names another install folder, may not be acted on, or records
// a run that can never be settled whole, is kept aside beside it.
Settled settle(const std::string& journalPath, const updater::InstallFolder& folder);

} // namespace install_run
