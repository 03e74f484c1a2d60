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

// What the main view's navigation reaches of the account: the sign-out.
void installAccountHooks();

} // namespace screens
