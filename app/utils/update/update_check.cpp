#include "app/utils/update/update_check.h"

#include "app/utils/logger.h"
#include "app/utils/update/hand_over_note.h"
#include "app/utils/update/interrupted_update.h"
#include "platform/observable/observer.h"

#include <QDateTime>
#include <QObject>
#include <unistd.h>

namespace update_check {

namespace {

// How long a release that did not land when it was handed over is held back.
constexpr qint64 kHoldMs = 24LL * 60 * 60 * 1000;

QString timeText(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// The trees the plan changes files of.
QStringList changedTrees(const UpdateFilesManager& plan) {
    QStringList trees;
    const auto add = [&](const UpdateFilesInfo& info, bool skipped, const char* name) {
        if (!skipped && plan.needUpdateFiles(info)) {
            trees << name;
        }
    };
    const UpdateEnvironment& environment = plan.environment();
    add(plan.updaterInfo, false, "updater");
    add(plan.desktopInfo, false, "desktop");
    add(plan.studioInfo, environment.skipStudioUpdate, "studio");
    add(plan.launcherInfo, environment.skipLauncherUpdate, "launcher");
    return trees;
}

// False (logged) when the note stays.
bool forget(const QString& support) {
    if (hand_over_note::remove(support)) {
        return true;
    }
    logger::log("cannot remove the update's hand-over note " + hand_over_note::pathIn(support) +
                    ": it is kept, and no start hands over while it is there",
                LogLevel::warning);
    return false;
}

// What this start makes of the plan, after a hand-over noted in `note` whose updater has ended.
// An updater run stopped part-way (killed, the machine lost) says nothing against its release,
// which the next start hands over again.
std::shared_ptr<UpdateFilesManager> afterHandOver(std::shared_ptr<UpdateFilesManager> plan,
                                                  hand_over_note::Note note) {
    const UpdateEnvironment& environment = plan->environment();
    const QString support = environment.applicationSupportDirectory;
    const QStringList trees = changedTrees(*plan);
    const bool sameRelease = note.release == hand_over_note::releaseOf(plan->versionReply);
    const bool landed = note.interrupted || !sameRelease || !trees.contains("desktop");
    const QString version = logger::outside(note.version);
    const qint64 again = note.atMs + kHoldMs;
    // A note that cannot be changed is found by every later start as this one finds it: what the
    // log says must hold for each of them.
    if (!note.reported && !landed) {
        note.reported = true;
        if (!hand_over_note::write(support, note)) {
            logger::log("The update of version " + version + " handed over at " + timeText(note.atMs) +
                            " did not land, and its hand-over note " + hand_over_note::pathIn(support) +
                            " cannot be written: the launcher starts without it while the note is there",
                        LogLevel::error);
            return nullptr;
        }
        logger::log("The last update of version " + version +
                        " failed: the launcher starts without applying it; it is handed over again from " +
                        timeText(again),
                    LogLevel::error);
        return nullptr;
    }
    if (!note.reported) {
        // The start right after the updater's run: whatever the server answers now, handing over
        // again could restart this launcher into the updater without end.
        if (!forget(support)) {
            if (!trees.isEmpty()) {
                logger::log(
                    "The update manifest lists changes of the " + trees.join(", ") +
                        " tree: the launcher starts without them while the update's hand-over note is "
                        "there",
                    LogLevel::warning);
            }
            return nullptr;
        }
        if (!trees.isEmpty()) {
            logger::log(
                "The updater ran just before this start and the update manifest still lists changes of the " +
                    trees.join(", ") + " tree: the launcher starts without them; the next start updates",
                LogLevel::warning);
        }
        return nullptr;
    }
    const qint64 now = environment.nowMs();
    if (!landed && now < again && now > note.atMs - kHoldMs) {
        const QString why = "The update of version " + version + " handed over at " + timeText(note.atMs) +
                            " did not land: the launcher starts without it; it is handed over again from " +
                            timeText(again);
        if (trees == QStringList{"desktop"}) {
            logger::log(why, LogLevel::warning);
            return nullptr;
        }
        plan->holdHandOver(why);
        return plan;
    }
    forget(support);
    return trees.isEmpty() ? nullptr : plan;
}

} // namespace

QCoro::Task<std::shared_ptr<UpdateFilesManager>>
planUpdate(GetDesktopVersionReply manifest, UpdateEnvironment environment, std::function<void()> fileHashed) {
    // First, so that the note says whether a run stopped part-way was settled (an updater at work
    // holds its journal, which is then left alone).
    QCoro::Task<interrupted_update::Settled> settling = interrupted_update::settleOffThread(environment);
    co_await std::move(settling);
    const std::optional<hand_over_note::Note> note =
        hand_over_note::read(environment.applicationSupportDirectory);
    // The updater that has just started this launcher again is ending, and no longer counts.
    if (note && note->updater && note->updater->isRunning() &&
        note->updater->pid != static_cast<qint64>(::getppid())) {
        logger::log("The updater started at " + timeText(note->atMs) + " for version " +
                        logger::outside(note->version) +
                        " is still running: the launcher starts without updating",
                    LogLevel::warning);
        co_return std::shared_ptr<UpdateFilesManager>();
    }
    auto plan = std::make_shared<UpdateFilesManager>(std::move(manifest), std::move(environment));
    observable::Cell<int> hashed(QStringLiteral("update_check.hashedFiles"), 0);
    // Several files may be counted in one action: report each of them.
    QObject owner;
    int reported = 0;
    observable::observe(
        &owner, [&hashed] { return hashed.get(); },
        [&reported, &fileHashed](int count) {
            for (; reported < count; ++reported) {
                fileHashed();
            }
        },
        QStringLiteral("update_check"));
    QCoro::Task<> planning = plan->calculateFiles(hashed);
    co_await std::move(planning);
    if (note) {
        co_return afterHandOver(std::move(plan), *note);
    }
    co_return plan->needUpdate() ? plan : nullptr;
}

} // namespace update_check
