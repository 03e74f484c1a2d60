/*
 * Runs each of the two program starts as a coroutine that awaits the store's launch call and then
 * minimises the window or shows a toast, depending on the result. Both read the store's session
 * number before launching and test it after the wait, so a session that ended in between leaves
 * the window alone and shows no toast. The store is held by reference and used after the wait, so
 * it must outlive the coroutine; window and context are QPointers, which read null once their
 * widget is destroyed.
 */
#include "app/view/main_view/program_starts.h"

#include "app/utils/logger.h"
#include "app/view/main_view/widgets/toast.h"
#include "platform/engine/window_frame.h"

namespace program_starts {

QWidget* toastContext(QWidget* context, QWidget* window) { return context != nullptr ? context : window; }

QCoro::Task<StudioLaunch> openStudio(MainPageStore& store, QPointer<QWidget> window, QString gameId,
                                     QString sceneId, QString templateId, QPointer<QWidget> context) {
    const quint64 session = store.session();
    QCoro::Task<StudioLaunch> starting = store.launchStudio(gameId, sceneId, templateId);
    const StudioLaunch launched = co_await std::move(starting);
    if (store.sessionEnded(session)) {
        co_return launched;
    }
    // Minimised only once the creation tool runs: a window minimised before a start that then
    // failed could not be brought back everywhere (Wayland lets no client do that), and its
    // toast would never be seen.
    if (launched == StudioLaunch::started) {
        // The window may have been destroyed during the wait; the start still counts as successful
        // then.
        if (window) {
            engine::window_ops::minimize(*window);
        }
        co_return launched;
    }
    const bool running = launched == StudioLaunch::alreadyRunning;
    Toast::toast(toastContext(context.data(), window.data()),
                 running ? QStringLiteral("Studio is running.") : QStringLiteral("Failed to start Studio."),
                 NotificationType::warning, running ? 175 : 215);
    co_return launched;
}

QCoro::Task<bool> openLauncher(MainPageStore& store, QPointer<QWidget> window, QString gameId, bool isDraft,
                               std::function<void(QWidget*)> minimize, QPointer<QWidget> context) {
    const quint64 session = store.session();
    bool started = false;
    // Whether the call or the wait throws, started stays false, so an exception ends in the same
    // toast as a plain false.
    try {
        QCoro::Task<bool> starting = store.launchLauncher(gameId, isDraft);
        started = co_await std::move(starting);
    } catch (const std::exception& error) {
        // A missing or unrunnable program: told like any other start that failed.
        logger::log(QStringLiteral("start launcher failed: ") + QString::fromUtf8(error.what()),
                    LogLevel::error);
    } catch (...) {
        logger::log(QStringLiteral("start launcher failed"), LogLevel::error);
    }
    if (store.sessionEnded(session)) {
        co_return started;
    }
    if (started) {
        // Calling an empty std::function would throw, so a caller may pass none and the window
        // then stays as it is.
        if (window && minimize) {
            minimize(window.data());
        }
        co_return true;
    }
    if (window && window->isMinimized()) {
        engine::window_ops::bringToFront(*window);
    }
    Toast::toast(toastContext(context.data(), window.data()),
                 QStringLiteral("Launcher did not start correctly, please try again."),
                 NotificationType::warning, 385);
    co_return false;
}

} // namespace program_starts
