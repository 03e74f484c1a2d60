#pragma once

#include "app/global/store/global_store.h"
#include "app/view/account_view/account_store.h"
#include "tests/support/await_task.h"

namespace store_test {

// The user signs out through the account store; what it reaches beyond the global store (the
// remembered session, the gateway client, the chat and the per-user database) stays as it is.
inline void signOut() {
    AccountServices services;
    services.rebuildGatewayClient = [](const std::optional<QString>&) {
    };
    services.removeSession = []() -> QCoro::Task<> {
        co_return;
    };
    services.closeUserDatabase = [] {
    };
    services.closeChatStream = [] {
    };
    services.clearChatStore = [] {
    };
    services.sendLogoutMessage = [] {
    };
    services.sendEvent = [](const QString&, const AccountServices::Attributes&) {
    };
    AccountStore account(app::globalStore(), std::move(services));
    await_task::finish(account.onLogout());
}

} // namespace store_test
