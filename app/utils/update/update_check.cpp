#include "app/utils/update/update_check.h"

#include "app/utils/logger.h"
#include "app/utils/update/hand_over_note.h"
#include "platform/observable/observer.h"

#include <QObject>

namespace update_check {

QCoro::Task<std::shared_ptr<UpdateFilesManager>>
planUpdate(GetDesktopVersionReply manifest, UpdateEnvironment environment, std::function<void()> fileHashed) {
    const bool handedOver = hand_over_note::take(environment.applicationSupportDirectory, manifest);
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
        // The updater has just run on this very release and it still differs: handing it over
        // again would only fail again, and restart this launcher into the same update.
        logger::log("The last update of version " + logger::outside(version) +
                        " failed: the launcher starts without applying it; the next start tries again",
                    LogLevel::error);
        result = nullptr;
    }
    co_return result;
}

} // namespace update_check
