#pragma once

#include "app/view/main_view/store/main_page_store.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

// Starting the creation tool and the game player for the user. Each start runs to its end
// whatever happens to the page that asked for it: the page may be gone after any wait, so
// these take the store and the window, never the page, and report over whatever page is shown.
namespace program_starts {

// Starts the creation tool; once it runs, `window` is minimised. When it does not start, the
// window stays as it is and a toast says why ("Studio is running." or "Failed to start Studio."),
// over `context` while it lives, otherwise over the window's page. Once the session it started in
// has ended, nothing more is done or said.
QCoro::Task<StudioLaunch> openStudio(MainPageStore& store, QPointer<QWidget> window, QString gameId,
                                     QString sceneId, QString templateId, QPointer<QWidget> context = {});

// Starts the game player; once it runs, `minimize` is called with `window`. When it does not
// start (no token, or a program that cannot run), a minimised window comes back and the toast
// "Launcher did not start correctly, please try again." shows, over `context` while it lives,
// otherwise over the window's page. Once the session it started in has ended, nothing more is
// done or said. Yields whether it started.
QCoro::Task<bool> openLauncher(MainPageStore& store, QPointer<QWidget> window, QString gameId, bool isDraft,
                               std::function<void(QWidget*)> minimize, QPointer<QWidget> context = {});

// The widget over which an outcome shows: `context` while it lives, then `window`.
QWidget* toastContext(QWidget* context, QWidget* window);

} // namespace program_starts
