#include "app/utils/update/update_check.h"

#include "platform/observable/observer.h"

#include <QObject>

namespace update_check {

QCoro::Task<std::shared_ptr<UpdateFilesManager>>
planUpdate(GetDesktopVersionReply manifest, UpdateEnvironment environment, std::function<void()> fileHashed) {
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
    co_return result;
}

} // namespace update_check
