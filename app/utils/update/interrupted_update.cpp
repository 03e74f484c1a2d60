#include "app/utils/update/interrupted_update.h"

#include "app/utils/logger.h"
#include "app/utils/update/hand_over_note.h"
#include "updater/journal/install_journal.h"
#include "updater/journal/install_run.h"
#include "updater/journal/kept_aside.h"
#include "updater/journal/updater_log.h"
#include "updater/settled_record.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <qcoro/qcorofuture.h>
#include <vector>

namespace interrupted_update {

namespace {

QString aside(const install_run::Settled& settled) {
    return settled.asidePath.empty()
               ? QStringLiteral("; it cannot be moved aside")
               : "; it is moved aside to " + logger::outside(QString::fromStdString(settled.asidePath));
}

// A line about a journal the start leaves alone: said once, though the start looks at the journal
// when it counts its files and again when it plans.
void logOnce(const UpdateEnvironment& environment, const QString& line) {
    if (!environment.saidOnce || environment.saidOnce->first(line)) {
        logger::log(line, LogLevel::warning);
    }
}

// Logs what became of a stopped run, settled by this start or by the updater before it loaded.
Settled report(const UpdateEnvironment& environment, const QString& journal,
               const install_run::Settled& settled) {
    const QString reason = logger::outside(QString::fromStdString(settled.reason));
    if (!settled.damage.empty()) {
        logger::log("The update journal " + journal + " is damaged (" +
                        logger::outside(QString::fromStdString(settled.damage)) +
                        "): the records before that line were used" + aside(settled),
                    LogLevel::error);
    }
    using State = install_run::Settled::State;
    if (!settled.left.empty()) {
        logOnce(environment, "What the last update kept aside cannot be removed yet (updater.log says why); "
                             "the next start or updater run removes it");
    }
    switch (settled.state) {
    case State::none:
        // The journal was there, with nothing in it: its updater was stopped before its first step.
        logger::log("The last update was stopped before it changed anything", LogLevel::warning);
        return Settled::interrupted;
    case State::busy:
        logOnce(environment, "An updater is at work on the launcher's files: this start leaves them alone");
        return Settled::leftAlone;
    case State::otherInstall:
        logOnce(environment,
                "The update journal " + journal + " belongs to the install in " + reason + aside(settled));
        return Settled::clear;
    case State::setAside:
        logger::log("The update journal " + journal + " is not acted on: " + reason + aside(settled),
                    LogLevel::error);
        return Settled::clear;
    case State::finished:
        logger::log("The last update was stopped while the updater put it in place: it is finished now",
                    LogLevel::warning);
        return Settled::interrupted;
    case State::undone:
        logger::log("The last update was stopped part-way" +
                        (reason.isEmpty() ? QString() : " (" + reason + ")") +
                        ": its changes are undone and the launcher's files are as they were before it",
                    LogLevel::error);
        return Settled::interrupted;
    case State::failed:
        // An updater of an earlier release may have found no room left in its journal for why.
        logger::log("The updater could not apply the last update and put the launcher's files back as they "
                    "were: " +
                        (reason.isEmpty() ? QString("updater.log says why") : reason),
                    LogLevel::error);
        return Settled::clear;
    case State::cleared:
        if (settled.left.empty()) {
            logger::log("What the last update kept aside is removed now");
        }
        return Settled::clear;
    case State::partly:
        logger::log("The last update was stopped part-way and can be settled only in part (" + reason +
                        "): the rest of it is undone, and updater.log says what stays" + aside(settled),
                    LogLevel::error);
        return Settled::interrupted;
    case State::unsettled:
        logger::log("The last update was stopped part-way and can be neither finished nor undone now; "
                    "updater.log says why, and the next start tries again",
                    LogLevel::error);
        return Settled::leftAlone;
    }
    return Settled::clear;
}

// What became of each run settled, logged.
std::vector<Settled> settleJournal(const UpdateEnvironment& environment) {
    const QString support = environment.applicationSupportDirectory;
    const QString journal = support + "/" + QString::fromLatin1(install_journal::kFileName);
    // What the updater settled before this start loaded (start_gate.h), then what is left.
    std::vector<Settled> outcomes;
    for (const install_run::Settled& settled : settled_record::take(support.toStdString())) {
        outcomes.push_back(report(environment, journal, settled));
    }
    // Whatever stands there: one that is no regular file is moved aside. What earlier runs listed
    // as left to remove is removed too.
    const QFileInfo journalInfo(journal);
    if (journalInfo.exists() || journalInfo.isSymLink() ||
        QFileInfo::exists(support + "/" + QString::fromLatin1(kept_aside::kFileName))) {
        // What it finishes or undoes, step by step, goes where the updater's own lines go.
        updater_log::openIn(support.toStdString());
        const updater::InstallFolder folder(
            QFileInfo(environment.applicationPath).absolutePath().toStdString());
        outcomes.push_back(report(environment, journal, install_run::settle(journal.toStdString(), folder)));
    }
    return outcomes;
}

} // namespace

Settled settle(const UpdateEnvironment& environment) {
    const std::vector<Settled> outcomes = settleJournal(environment);
    const auto any = [&outcomes](Settled outcome) {
        return std::find(outcomes.begin(), outcomes.end(), outcome) != outcomes.end();
    };
    const Settled settled = any(Settled::leftAlone)     ? Settled::leftAlone
                            : any(Settled::interrupted) ? Settled::interrupted
                                                        : Settled::clear;
    if (!any(Settled::interrupted)) {
        return settled;
    }
    // Kept with the hand-over, so that the start that plans (this one or, after a kill, a later
    // one) does not count the release as one that failed.
    const QString support = environment.applicationSupportDirectory;
    std::optional<hand_over_note::Note> note = hand_over_note::read(support);
    if (note && !note->interrupted) {
        note->interrupted = true;
        if (!hand_over_note::write(support, *note)) {
            logger::log("cannot note in " + hand_over_note::pathIn(support) +
                            " that the last updater run was stopped part-way",
                        LogLevel::warning);
        }
    }
    return settled;
}

QCoro::Task<Settled> settleOffThread(UpdateEnvironment environment) {
    QFuture<Settled> settling =
        QtConcurrent::run([environment = std::move(environment)] { return settle(environment); });
    const Settled settled = co_await settling;
    co_return settled;
}

} // namespace interrupted_update
