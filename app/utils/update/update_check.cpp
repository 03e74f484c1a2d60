#include "app/utils/update/update_check.h"

#include "app/utils/logger.h"
#include "app/utils/update/hand_over_note.h"
#include "app/utils/update/interrupted_update.h"
#include "platform/observable/observer.h"

#include <QObject>

namespace update_check {

namespace {

// Logs why the start right after a hand-over still finds changes: the launcher's own tree of
// the release handed over is not in place (the updater's run failed), or the manifest now
// lists other changes.
void logStillChanged(const UpdateFilesManager& plan, const hand_over_note::Note& note,
                     const QString& version) {
    if (note.version == version && plan.needUpdateFiles(plan.desktopInfo)) {
        logger::log("The last update of version " + logger::outside(version) +
                        " failed: the launcher starts without applying it; the next start tries again",
                    LogLevel::error);
        return;
    }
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
    logger::log("The updater ran just before this start and the update manifest still lists changes of the " +
                    trees.join(", ") + " tree: the launcher starts without them; the next start updates",
                LogLevel::warning);
}

} // namespace

QCoro::Task<std::shared_ptr<UpdateFilesManager>>
planUpdate(GetDesktopVersionReply manifest, UpdateEnvironment environment, std::function<void()> fileHashed) {
    interrupted_update::settle(environment);
    const std::optional<hand_over_note::Note> handedOver =
        hand_over_note::take(environment.applicationSupportDirectory);
    const QString version = QString::fromStdString(manifest.desktopbitsversioninfo().version());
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
    std::shared_ptr<UpdateFilesManager> result = plan->needUpdate() ? plan : nullptr;
    if (result && handedOver) {
        // The updater has just run: whatever the server answers now, handing over again could
        // restart this launcher into the updater without end.
        logStillChanged(*plan, *handedOver, version);
        result = nullptr;
    }
    co_return result;
}

} // namespace update_check
