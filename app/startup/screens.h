#pragma once

#include "app/global/store/global_store.h"
#include "app/utils/settings.h"

#include <QWidget>

namespace engine {
class WindowFrame;
}

namespace screens {

// The screen the root view shows for `current`, framed and wired to the application's services.
QWidget* makeScreen(Current current, engine::WindowFrame* frame, const DeploymentSettings& settings);

// Leaves the update screen as the loading screen goes on when no update is needed: the
// remembered session is restored, or the sign-in screen shows.
void startWithoutUpdate();

// What the main view's navigation reaches of the account: the sign-out.
void installAccountHooks();

} // namespace screens
