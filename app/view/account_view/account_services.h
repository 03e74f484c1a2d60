#pragma once

#include "app/view/account_view/account_store.h"

#include <QWidget>

namespace view {

// The one account store of the process, made on first use with the application's services.
AccountStore& accountStore();

} // namespace view

namespace account_services {

// The services the application's account store works with: the current gateway client, the
// credential store, the box databases, the chat session, the bridge and analytics.
AccountServices application();

// Tells the user that chat could not start, and the cause ("the disk is full"): a toast over the
// main page that holds `context` (the global one for null).
void showChatUnavailable(const QString& cause, QWidget* context = nullptr, int showTimeMs = 6000);

} // namespace account_services
