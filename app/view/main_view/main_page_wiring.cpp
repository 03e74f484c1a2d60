/*
 * Fills in the function hooks through which the main page store, the navigation and the kick-out
 * reach the rest of the application. install() assigns them; the helpers above it turn a process
 * handle into the StartedProgram the store works with. Some hooks read observables untracked and
 * one reads them tracked, and that difference decides whether a caller's observer reruns when the
 * value changes.
 */
#include "app/view/main_view/main_page_wiring.h"

#include "app/chromium/chromium.h"
#include "app/global/store/global_store.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/global/wemble/wemble_session.h"
#include "app/platform_dependent/start_process/start_process.h"
#include "app/view/feedback/feedback_alert.h"
#include "app/view/main_view/nav_left.h"
#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/alerts.h"

#include <QTimer>

namespace main_page_wiring {

namespace {

// A started program as the store sees it. The handle stays alive until the program has ended,
// so its end is still reported after the caller let go of it.
StartedProgram startedProgram(std::shared_ptr<start_process::ProcessHandle> handle) {
    return StartedProgram{[handle](std::function<void()> onEnded) {
        // A program that has already ended will not signal again, so its end is reported at once.
        if (handle->isFinished()) {
            onEnded();
            return;
        }
        // The connection's own lambda holds the handle, which keeps the handle alive until it
        // signals. Moving that reference out afterwards ends the cycle.
        QObject::connect(handle.get(), &start_process::ProcessHandle::finished, handle.get(),
                         [keep = handle, onEnded]() mutable {
                             onEnded();
                             // Released from the event loop, not from inside its own signal.
                             QTimer::singleShot(0, QCoreApplication::instance(), [held = std::move(keep)] {});
                         });
    }};
}

// A null handle means that nothing was started; the caller sees it as an empty optional.
QCoro::Task<std::optional<StartedProgram>> startStudio(StudioStart start) {
    auto pending =
        start_process::startStudio(start.gameId, start.userId, start.templateId, start.sceneId,
                                   start.environment, start.region, start.desktopSession, start.sessionEnded);
    std::shared_ptr<start_process::ProcessHandle> handle = co_await std::move(pending);
    if (handle == nullptr) {
        co_return std::nullopt;
    }
    co_return startedProgram(std::move(handle));
}

QCoro::Task<std::optional<StartedProgram>> startLauncher(LauncherStart start) {
    auto pending = start_process::startLauncher(start.userId, start.gameId, start.environment, start.token,
                                                start.isDraft);
    std::shared_ptr<start_process::ProcessHandle> handle = co_await std::move(pending);
    if (handle == nullptr) {
        co_return std::nullopt;
    }
    co_return startedProgram(std::move(handle));
}

} // namespace

void install() {
    // Taken by reference, so the assignments below change the store's own services and not a copy.
    MainPageServices& services = view::mainPageStore().services();
    services.startStudio = startStudio;
    services.startLauncher = startLauncher;
    // Untracked: asking for the presence inside an observer does not tie that observer to later
    // presence changes.
    services.ownPresence = [] {
        return observable::untracked([] { return app::wembleStore().userStateType.get(); });
    };
    services.otherUserState = [](QString userId) {
        return app::wembleStore().getOtherUserState(std::move(userId));
    };

    NavLeftHooks& hooks = view::navLeftHooks();
    // Tracked, unlike ownPresence above: the navigation calls this inside an observer and redraws
    // its presence dot when the value changes.
    hooks.ownPresenceOnline = [] {
        return app::wembleStore().userStateType.get() == Wemble::UserStateTypeOnline;
    };
    hooks.showFeedback = [](QWidget* context) {
        feedback_alert::showFeedbackAlert(context);
    };
    hooks.disableWebViewEvents = [] {
        // The controller is null while there is no web view to act on; the call then does nothing.
        const auto controller = observable::untracked([] { return view::mainPageStore().controller.get(); });
        if (controller != nullptr) {
            controller->disableEvents();
        }
    };

    // The first hook resets the main page the way "Log Out" in the navigation does: publishing is
    // cleared, then My Spaces is chosen. The second shows the dialog without naming a widget to
    // show it over.
    wemble_session::setKickOutHooks({
        [] {
            view::mainPageStore().publishing.set(false);
            view::mainPageStore().switchTo(PageEnum::mySpace);
        },
        [] { show_kicked_out_alert::showKickedOutAlert(nullptr, {}); },
    });
}

} // namespace main_page_wiring
