/*
 * Settles the run an earlier updater left in the journal and logs the outcome. settleEarlierRun
 * calls install_run::settle once, passes the result to sayLeft for what was kept aside, picks a
 * message by state and returns the result unchanged. Stopping is up to the caller: busy and
 * unsettled are logged here as changing nothing, but only the returned state can make that so.
 */
#include "updater/journal/earlier_run.h"

#include "updater/journal/updater_log.h"

namespace updater {

namespace {

using State = install_run::Settled::State;

// The text opens with a semicolon because it is spliced into the middle of a longer message.
std::string whereAside(const install_run::Settled& settled) {
    return settled.asidePath.empty() ? "; it cannot be moved aside"
                                     : "; it is moved aside to " + updater_log::outside(settled.asidePath);
}

// What the settle removed of what earlier runs kept aside, or could not.
void sayLeft(const install_run::Settled& settled) {
    // Remaining entries take precedence over the cleared state. This line comes in addition to the
    // one for the state, so a finished run with leftovers logs two warnings.
    if (!settled.left.empty()) {
        updater_log::write("What an earlier update kept aside cannot be removed yet; the next updater run or "
                           "start removes it",
                           LogLevel::warning);
    } else if (settled.state == State::cleared) {
        updater_log::write("What an earlier update kept aside is removed now");
    }
}

} // namespace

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
        // For this state, reason holds the other install's folder and not a cause.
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
    // cleared was reported by sayLeft, and failed reaches the caller through the return value.
    // Without a default label, a compiler that checks enum switches can point out a state added
    // later.
    case State::none:
    case State::cleared:
    case State::failed: break;
    }
    return settled;
}

} // namespace updater
