/*
 * Builds the widget for each Current state and gives the loading and sign-in views their
 * application services as callbacks. Those callbacks hold copies of what they use, since they may
 * run long after makeScreen has returned. An update found while loading goes into the global
 * store, from which start-up builds the update screen. Leaving that screen without an update tries
 * the remembered session first and falls back to sign-in.
 */
#include "app/startup/screens.h"

#include "app/platform_dependent/start_process/url_opener.h"
#include "app/styles/colors.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/configuration.h"
#include "app/utils/deep_link/deep_link.h"
#include "app/utils/spawn.h"
#include "app/utils/update/local_files_manager.h"
#include "app/utils/update/update_check.h"
#include "app/view/account_view/account_services.h"
#include "app/view/account_view/early_access_alert.h"
#include "app/view/account_view/login_view.h"
#include "app/view/loading_view/loading_error_alert.h"
#include "app/view/loading_view/loading_view.h"
#include "app/view/main_view/main_view.h"
#include "app/view/main_view/nav_left.h"
#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/customize_title_bar.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/main_window.h"
#include "platform/engine/window_frame.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace screens {

namespace {

// Start-up first presents the window at the same size from a literal of its own, so a change here
// alone would make the window change size at sign-in.
constexpr QSize kSmallWindow(600, 500);

void sizeSmallWindowWhenReady(engine::WindowFrame* frame) {
    if (frame == nullptr) {
        return;
    }
    // The callback may run after the frame is gone; the QPointer then reads null and nothing is
    // presented.
    const QPointer<engine::WindowFrame> guard(frame);
    frame->doWhenWindowReady([guard] {
        if (guard == nullptr) {
            return;
        }
        guard->present(kSmallWindow);
    });
}

void sendEvent(const QString& name, const QList<QPair<QString, QString>>& attributes) {
    GAEvent().custom(name, attributes).send();
}

// A needed update is handed to the update screen through the global store.
QCoro::Task<bool> planUpdate(LoadingView::Manifest manifest, UpdateEnvironment environment,
                             std::function<void()> fileHashed) {
    // Moved, not copied: a manifest of many files takes the UI thread a while to copy.
    QCoro::Task<std::shared_ptr<UpdateFilesManager>> planning =
        update_check::planUpdate(std::move(*manifest), std::move(environment), std::move(fileHashed));
    std::shared_ptr<UpdateFilesManager> plan = co_await std::move(planning);
    // Read before the move below, which may leave plan null.
    const bool needed = plan != nullptr;
    if (needed) {
        app::globalStore().updateFilesManager.set(std::move(plan));
    }
    co_return needed;
}

LoadingView::Surroundings loadingSurroundings() {
    LoadingView::Surroundings surroundings;
    surroundings.loadUpdatingInfo = [] {
        return view::mainPageStore().loadUpdatingInfo();
    };
    // One environment for the start's count and its plan, which both look at the update's journal.
    UpdateEnvironment environment = UpdateEnvironment::fromProcess();
    // A link the start holds outlives the updater's restart of the launcher.
    environment.heldLink = [] {
        return deep_link::heldLinks().lastOpening();
    };
    // Both link callbacks must be set before the two lambdas below copy environment; a field set
    // later would not reach those copies.
    environment.handOverLinks = deep_link::handOverLinks;
    // A lambda coroutine's captures live in the lambda, not in the coroutine's frame: environment
    // is read before the first co_await, and only locals are used after it.
    surroundings.calculateTotalFiles = [environment]() -> QCoro::Task<int> {
        // Settling an update stopped part-way renames and flushes: off the UI thread.
        QFuture<int> counting = QtConcurrent::run(
            [manager = LocalFilesManager(environment)] { return manager.calculateTotalFiles(); });
        const int total = co_await counting;
        co_return total;
    };
    surroundings.planUpdate = [environment](LoadingView::Manifest manifest,
                                            std::function<void()> fileHashed) {
        // The coroutine called here takes its parameters by value, so its frame owns them across
        // the wait. environment is copied, not moved, so a second call gets the same one.
        return planUpdate(std::move(manifest), environment, std::move(fileHashed));
    };
    surroundings.showLoadingErrorAlert = [](QWidget* screen, std::function<void()> onRetry) {
        loading_error_alert::showLoadingErrorAlert(screen, std::move(onRetry));
    };
    return surroundings;
}

LoginView::Surroundings loginSurroundings(const DeploymentSettings& settings) {
    LoginView::Surroundings surroundings;
    surroundings.links = web_links::loginLinks(settings.webSite(Configuration::instance().environment()));
    surroundings.openUrl = start_process::openUrl;
    surroundings.toast = [](QWidget* screen, const QString& text, double width) {
        Toast::toast(screen, text, NotificationType::warning, width);
    };
    // Copied out because settings is only a reference, which the alert's callback could outlive.
    const QUrl community(settings.communityInvite);
    surroundings.showEarlyAccess = [community](QWidget* screen) {
        early_access_alert::showEarlyAccessAlert(screen, [community] { start_process::openUrl(community); });
    };
    surroundings.sendEvent = sendEvent;
    return surroundings;
}

QCoro::Task<> enterWithoutUpdate() {
    QCoro::Task<bool> restoring = view::accountStore().recoverGlobalState();
    const bool restored = co_await std::move(restoring);
    GlobalStore& global = app::globalStore();
    // Checked after the wait, since the state may have changed meanwhile: with no session
    // restored, update becomes account, but main stays main.
    if (!restored && observable::untracked([&] { return global.current.get(); }) == Current::update) {
        global.switchTo(Current::account);
    }
}

} // namespace

void startWithoutUpdate() { spawn(enterWithoutUpdate(), QStringLiteral("startWithoutUpdate")); }

void installAccountHooks() {
    view::navLeftHooks().startLogout = [] {
        spawn(view::accountStore().onLogout(), QStringLiteral("onLogout"));
    };
}

QWidget* makeScreen(Current current, engine::WindowFrame* frame, const DeploymentSettings& settings) {
    switch (current) {
    case Current::loading:
        return new SingleBodyTitleBar(
            new LoadingView(view::accountStore(), app::globalStore(), loadingSurroundings()),
            colors::kBackgroundDark);
    case Current::account: {
        sizeSmallWindowWhenReady(frame);
        return new SingleBodyTitleBar(
            new LoginView(view::accountStore(), app::globalStore(), loginSurroundings(settings)),
            colors::kBackground);
    }
    case Current::main: return new MainView(frame);
    // Start-up's root builder handles update itself before it would call makeScreen, so only other
    // callers get this placeholder.
    case Current::update: return MainWindow::placeholderScreen(current);
    }
    return MainWindow::placeholderScreen(current);
}

} // namespace screens
