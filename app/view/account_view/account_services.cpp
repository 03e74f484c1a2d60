#include "app/view/account_view/account_services.h"

#include "app/kestrane/backend_client.h"
#include "app/persistence/box_database.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/logger.h"

namespace account_services {

AccountServices application() {
    AccountServices services;
    services.rebuildGatewayClient = [](const std::optional<QString>& token) {
        backend_client::initializeBackendClient(backend_client::configuredEndpoint(), token);
    };
    services.gatewayClient = [] { return backend_client::backendClient(); };
    services.persistSession = [](QString userId, QString token) {
        return session::persistSession(std::move(userId), std::move(token));
    };
    services.removeSession = [] { return session::removeSession(); };
    services.recoverSession = [] { return session::recoverSession(); };
    services.openUserDatabase = [](QString userId) {
        return box_database::initializeIndividualDatabase(std::move(userId));
    };
    services.closeUserDatabase = [] { box_database::closeIndividualDatabase(); };
    // The chat session and the bridge's log-out message are not part of this build yet: signing
    // in goes on without a chat session.
    services.initializeChat = [](QString, QString) -> QCoro::Task<> {
        logger::log(QStringLiteral("The chat session is not available in this build."));
        co_return;
    };
    services.closeChatStream = [] {};
    services.clearChatStore = [] {};
    services.sendLogoutMessage = [] {};
    services.sendEvent = [](const QString& name, const AccountServices::Attributes& attributes) {
        GAEvent().custom(name, attributes).send();
    };
    return services;
}

} // namespace account_services

namespace view {

AccountStore& accountStore() {
    static AccountStore* store = new AccountStore(app::globalStore(), account_services::application());
    return *store;
}

} // namespace view
