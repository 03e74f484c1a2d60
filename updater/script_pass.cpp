/*
 * Runs an update script over the install folder as a single pass that ends in place or is rolled
 * back, using a journal file to make that possible. Control goes through a fixed order: settle
 * whatever an earlier run left, lock the journal, make sure it has a header, run the script
 * through a staged run, then either put the result in place or undo it. The one locked journal
 * descriptor is shared by staging, placing and undoing. Exits after staging has begun, other than
 * success, go through the undo helper, while earlier exits return without one because this pass
 * has staged nothing yet.
 */
#include "updater/script_pass.h"

#include "updater/journal/install_journal.h"
#include "updater/journal/install_run.h"
#include "updater/journal/updater_log.h"
#include "updater/staged_run.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace updater {

namespace {

using State = install_run::Settled::State;

// The ending for the messages about a journal this run does not fully act on. An empty asidePath
// means the journal was not moved, and the text then says so instead of naming a place.
std::string whereAside(const install_run::Settled& settled) {
    return settled.asidePath.empty() ? "; it cannot be moved aside"
                                     : "; it is moved aside to " + updater_log::outside(settled.asidePath);
}

// What the settle removed of what earlier runs kept aside, or could not.
void sayLeft(const install_run::Settled& settled) {
    // Leftovers win over the state: a cleared settle that still lists something in `left` gets the
    // warning, not the message that all is removed.
    if (!settled.left.empty()) {
        updater_log::write("What an earlier update kept aside cannot be removed yet; the next updater run or "
                           "start removes it",
                           LogLevel::warning);
    } else if (settled.state == State::cleared) {
        updater_log::write("What an earlier update kept aside is removed now");
    }
}

// Hands `end` back unchanged whether or not the undo succeeds, so callers can return the call
// directly. An incomplete undo shows only in the log, and the journal is what lets a later settle
// take it up again.
PassEnd undoRun(int journal, const std::string& journalPath, const InstallFolder& folder,
                const std::string& reason, PassEnd end) {
    if (install_run::undo(journal, journalPath, folder, reason)) {
        updater_log::write("The update is undone: the install is as it was before this run");
    } else {
        updater_log::write(
            "The update could not be undone in full; the next updater run or start tries again",
            LogLevel::error);
    }
    return end;
}

} // namespace

// Turns the settle's result into log lines and returns it whole; it stops nothing itself. The
// caller decides from the state whether the pass may go on.
install_run::Settled settleEarlierRun(const InstallFolder& folder, const std::string& journalPath) {
    const install_run::Settled settled = install_run::settle(journalPath, folder);
    sayLeft(settled);
    switch (settled.state) {
    case State::busy:
        updater_log::write("Another updater is at work on the install folder; this one changes nothing",
                           LogLevel::error);
        break;
    case State::unsettled:
        updater_log::write("The update that an earlier updater run left unfinished can be neither finished "
                           "nor undone; this run changes nothing",
                           LogLevel::error);
        break;
    case State::finished:
        updater_log::write("An earlier updater run was stopped while it put its update in place; it is "
                           "finished now",
                           LogLevel::warning);
        break;
    case State::undone:
        updater_log::write("An earlier updater run was stopped part-way; it is undone now",
                           LogLevel::warning);
        break;
    case State::otherInstall:
        updater_log::write("The update journal " + updater_log::outside(journalPath) + " belongs to " +
                               updater_log::outside(settled.reason) + whereAside(settled) +
                               "; this run goes on",
                           LogLevel::warning);
        break;
    case State::setAside:
        updater_log::write("The update journal " + updater_log::outside(journalPath) +
                               " is not acted on: " + updater_log::outside(settled.reason) +
                               whereAside(settled) + "; this run goes on",
                           LogLevel::error);
        break;
    case State::partly:
        updater_log::write("An earlier updater run was stopped part-way and can be settled only in part (" +
                               updater_log::outside(settled.reason) + "): the rest of it is undone" +
                               whereAside(settled) + "; this run goes on",
                           LogLevel::error);
        break;
    // These states add no line here: cleared was already reported by sayLeft, and the pass goes on
    // after each of the three.
    case State::none:
    case State::cleared:
    case State::failed: break;
    }
    return settled;
}

PassEnd applyScript(std::string_view script, const InstallFolder& folder, const std::string& journalPath,
                    const ScriptLimits& limits, const std::function<void()>& afterStep) {
    // No pass may begin while another holds the journal, or when its run could not be settled.
    const State earlier = settleEarlierRun(folder, journalPath).state;
    // Only these two states end the pass. The others, such as undone or setAside, let it carry on
    // with the new script.
    if (earlier == State::busy || earlier == State::unsettled) {
        return PassEnd::failed;
    }
    // Locked before anything is written: a journal that another updater holds is never removed.
    const install_journal::Locked journal = install_journal::lock(journalPath, false);
    // Checked a second time because the settle above keeps no lock for this function: another
    // updater can take the journal between the two calls.
    if (journal.busy) {
        updater_log::write("Another updater is at work on the install folder; this one changes nothing",
                           LogLevel::error);
        return PassEnd::failed;
    }
    // A journal that records only what earlier runs left to remove has its header: this run goes on
    // after it.
    struct stat status {};
    // The order of the tests matters: fstat needs a valid descriptor, and st_size means something
    // only once fstat succeeded. A size of 0 gets a header naming the folder; a journal of, say,
    // 200 bytes gets no second one.
    if (!journal.file.isValid() || ::fstat(journal.file.get(), &status) != 0 ||
        (status.st_size == 0 &&
         !install_journal::append(journal.file.get(), install_journal::formatHeader(folder.path()), false))) {
        updater_log::write("The update journal " + updater_log::outside(journalPath) +
                               " cannot be written, so nothing is changed: " + std::strerror(errno),
                           LogLevel::error);
        return PassEnd::failed;
    }
    // Declared after `journal`, so it is destroyed first and its descriptor stays open for its
    // whole life.
    StagedRun run(folder, journal.file.get(), afterStep);
    const ScriptEnd end = runUpdateScript(script, run, limits);
    // Rights are asked for only where the system refused the user, or where the script asks
    // without a step having failed; a full disk, say, is undone and reported as it is.
    if (end.needsElevate == 1 && (end.refused || !end.stepFailed)) {
        // Reached with refused true, or with no failed step at all. The reason stays empty, unlike
        // the undo calls below that record what went wrong.
        return undoRun(journal.file.get(), journalPath, folder, {}, PassEnd::needsRights);
    }
    // Here refused is false and stepFailed is true, since the test above took the other
    // combinations. The script's request is turned down and the pass ends as failed.
    if (end.needsElevate == 1) {
        updater_log::write(
            "The step that failed is not one that raised rights can mend; they are not asked for",
            LogLevel::warning);
        return undoRun(journal.file.get(), journalPath, folder, {}, PassEnd::failed);
    }
    // Both branches for needsElevate have returned by now, so a script that asked for rights is
    // never put in place, even if it completed.
    if (!end.completed) {
        return undoRun(journal.file.get(), journalPath, folder, "the update script did not run to its end",
                       PassEnd::failed);
    }
    const install_run::Outcome outcome =
        install_run::putInPlace(journal.file.get(), journalPath, folder, afterStep);
    if (outcome.inPlace) {
        // Leftovers do not change the verdict: the new files are in place either way, and only the
        // log line differs.
        if (outcome.left.empty()) {
            updater_log::write("The update is in place");
        } else {
            updater_log::write(
                "The update is in place, but what it kept aside cannot be removed yet; the next "
                "updater run or start removes it",
                LogLevel::warning);
        }
        return PassEnd::inPlace;
    }
    updater_log::write("The update cannot be put in place: " + outcome.failure, LogLevel::error);
    // The second way to needsRights: staging went through, but placing met a refusal. The undo
    // still comes first, so a later pass with more rights starts the script afresh.
    return undoRun(journal.file.get(), journalPath, folder, outcome.failure,
                   outcome.needsRights ? PassEnd::needsRights : PassEnd::failed);
}

} // namespace updater
