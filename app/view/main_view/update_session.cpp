#include "app/view/main_view/update_session.h"

#include "app/utils/connectivity.h"
#include "app/utils/spawn.h"
#include "app/utils/update/download_manager.h"
#include "app/view/main_view/widgets/alerts.h"

namespace {

// The screen's run over a DownloadManager of the plan.
class ManagerSession : public UpdateDownloadSession {
public:
    ManagerSession(std::shared_ptr<UpdateFilesManager> plan, UpdateRunEvents events)
        : events_(std::move(events)),
          manager_(std::move(plan), [this](DownloadStatus status) { onStatus(status); }) {
        QObject::connect(&manager_, &DownloadManager::progressChanged, &manager_, [this](double fraction) {
            if (events_.progress) {
                events_.progress(fraction);
            }
        });
        // Links or the hand-over failing after the files arrived: the same dialog, retrying that step.
        manager_.setHandOverFailedHandler([](std::function<void()> retry) {
            download_failed_alert::showDownloadFailedAlert(nullptr, std::move(retry));
        });
        manager_.setGoOnHandler([this](UpdateFilesManager::HandOver) {
            if (events_.goOn) {
                events_.goOn();
            }
        });
    }
    ~ManagerSession() override { manager_.destroy(); }

    void startTask() override { spawn(manager_.startTask(), QStringLiteral("DownloadManager.startTask")); }
    void resume(bool fromAlert) override {
        spawn(manager_.resume(fromAlert), QStringLiteral("DownloadManager.resume"));
    }

private:
    void onStatus(DownloadStatus status) {
        if (status == DownloadStatus::finished && events_.finished) {
            events_.finished();
        } else if (status == DownloadStatus::failed && events_.failed) {
            events_.failed();
        }
    }

    UpdateRunEvents events_;
    DownloadManager manager_;
};

UpdateContent::Tree treeOf(const UpdateFilesManager& plan, const UpdateFilesInfo& info) {
    return {info.changeLog, plan.needUpdateFiles(info)};
}

} // namespace

UpdatingViewServices updatingViewServices(std::shared_ptr<UpdateFilesManager> plan) {
    UpdatingViewServices services;
    if (plan != nullptr) {
        services.content.desktop = treeOf(*plan, plan->desktopInfo);
        services.content.studio = treeOf(*plan, plan->studioInfo);
        services.content.launcher = treeOf(*plan, plan->launcherInfo);
        services.makeSession = [plan](UpdateRunEvents events) {
            return std::make_unique<ManagerSession>(plan, std::move(events));
        };
    }
    services.testConnectivity = connectivity::testConnectivity;
    return services;
}
