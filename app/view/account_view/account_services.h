#pragma once

#include "app/view/account_view/account_store.h"

namespace view {

// The one account store of the process, made on first use with the application's services.
AccountStore& accountStore();

} // namespace view

namespace account_services {

// The services the application's account store works with: the current gateway client, the
// credential store, the box databases, the chat session, the bridge and analytics.
AccountServices application();

} // namespace account_services
