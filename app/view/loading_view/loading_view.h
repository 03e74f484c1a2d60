#pragma once

#include "app/global/store/global_store.h"
#include "app/kestrane/proto/gateway.pb.h"
#include "app/view/account_view/account_store.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;

// The first screen: fetches the version manifest, lets the update planner compare the local
// files with it, then shows the update screen, restores a remembered session (main screen) or
// falls back to the sign-in screen. Without a manifest it offers "Retry" for as long as it takes.
class LoadingView : public QWidget {
    Q_OBJECT

public:
    using Manifest = std::shared_ptr<GetDesktopVersionReply>;

    // What the screen asks of its surroundings.
    struct Surroundings {
        // The version manifest, or none after a failure (the store has logged it).
        std::function<QCoro::Task<std::optional<Manifest>>()> loadUpdatingInfo;
        // The number of local files the planner will check; counted off the UI thread, after an
        // update stopped part-way is settled.
        std::function<QCoro::Task<int>()> calculateTotalFiles;
        // Plans the update from the manifest, calling fileHashed once per hashed file; true when
        // an update is needed, in which case the plan has been handed to the update screen.
        std::function<QCoro::Task<bool>(Manifest manifest, std::function<void()> fileHashed)> planUpdate;
        // Shows the "Initialization Error" dialog over the screen; its "Retry" closes that
        // dialog, then calls onRetry.
        std::function<void(QWidget* screen, std::function<void()> onRetry)> showLoadingErrorAlert;
    };

    LoadingView(AccountStore& accounts, GlobalStore& global, Surroundings surroundings,
                QWidget* parent = nullptr);

    int progress() const { return progress_; }
    int totalFiles() const { return totalFiles_; }
    QString counterText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Counts the files, then asks for the manifest (while the screen lives).
    static QCoro::Task<> countThenLoad(QPointer<LoadingView> view,
                                       std::function<QCoro::Task<int>()> calculateTotalFiles);
    void setTotalFiles(int total);
    void loadManifest();
    void fileHashed();

    AccountStore& accounts_;
    GlobalStore& global_;
    Surroundings surroundings_;
    int totalFiles_ = 0;
    int progress_ = 0;
    QLabel* counter_;
};
