#pragma once

#include "updater/install_folder.h"

#include <functional>
#include <string>

// Puts a run that StagedRun staged into the install folder, or undoes it, as its journal
// (install_journal.h) records it. In place, in this order: new entries where nothing stands,
// then those that replace an entry (kept aside under its kept name), then the removals (kept
// aside too). So no file that either release needs is missing at any moment, and whatever
// stops a run part-way, what it replaced or removed can be put back. Each step is judged from
// what lies on disk, so finishing or undoing a run again after a crash is safe.
namespace install_run {

struct Outcome {
    bool inPlace = false;
    bool needsRights = false; // a step failed for want of rights
    std::string failure;      // why not in place
};

// Puts the run of the open, locked journal in place; then removes what was kept aside and the
// journal (at journalPath). A failure leaves the run as far as it got: undo it.
// afterStep, when set, is called after each step.
Outcome putInPlace(int journal, const std::string& journalPath, const updater::InstallFolder& folder,
                   const std::function<void()>& afterStep = {});

// Puts back what the run replaced or removed, removes what it staged and the folders it made.
// The journal then holds only the reason, for the launcher that starts next. False (logged)
// when something could not be put back; the journal then stays as it was, for a later pass.
bool undo(int journal, const updater::InstallFolder& folder, const std::string& reason);

// What became of a run that the journal at journalPath records, looked at before anything else
// changes the install folder.
struct Settled {
    enum class State {
        none,         // no journal: the last run ended as it should
        busy,         // an updater is at work on it now
        otherInstall, // it records a run of another install folder
        finished,     // it was stopped while going into place, and is in place now
        undone,       // it was stopped before that, or could not be finished, and is undone now
        failed,       // the updater undid it itself (reason says why)
        unsettled,    // it could be neither finished nor undone (the log says why)
    };
    State state = State::none;
    std::string reason;
};

// Finishes a run that was stopped while going into place, undoes one stopped earlier, and
// removes the journal of a run that was undone. The journal stays while an updater holds it,
// when it names another install folder, and when the run can be neither finished nor undone.
Settled settle(const std::string& journalPath, const updater::InstallFolder& folder);

} // namespace install_run
