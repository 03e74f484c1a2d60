/*
 * Connects the account store to the application's real gateway, credential store, databases, chat
 * and analytics. application() fills a set of closures, and accountStore() hands them to the one
 * store on first use. The closures capture nothing when they are set up; each looks up the current
 * client or session when it is called, so a rebuilt client is picked up by the next request.
 */
#include "app/view/account_view/account_services.h"

#include "app/global/wemble/store/message_writes.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/global/wemble/wemble_session.h"
#include "app/kestrane/backend_client.h"
#include "app/persistence/box_database.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/uvk/uvk.h"
#include "app/utils/wemble_client/wemble_client.h"
#include "app/view/main_view/widgets/toast.h"
#include "platform/common/error_text.h"

namespace account_services {

AccountServices application() {
    AccountServices services;
    services.rebuildGatewayClient = [](const std::optional<QString>& token) {
        backend_client::initializeBackendClient(backend_client::configuredEndpoint(), token);
    };
    // Asked for again before each request, because rebuildGatewayClient sets the client up anew
    // with another token.
    services.gatewayClient = [] {
        return backend_client::backendClient();
    };
    services.persistSession = [](QString userId, QString token) {
        return session::persistSession(std::move(userId), std::move(token));
    };
    services.removeSession = [] {
        return session::removeSession();
    };
    services.recoverSession = [] {
        return session::recoverSession();
    };
    services.openUserDatabase = [](QString userId) {
        // What a damaged message box lost is fetched again from the chat service.
        auto lost = [userId](QString channelId, std::int64_t sinceMs) {
            return message_writes::noteMissing(userId, std::move(channelId), sinceMs);
        };
        // userId is moved away only here, after lost has taken its own copy.
        return box_database::initializeIndividualDatabase(std::move(userId), std::move(lost));
    };
    services.closeUserDatabase = [] {
        box_database::closeIndividualDatabase();
    };
    services.chatUnavailable = [](const std::exception_ptr& failure) {
        QString cause = QStringLiteral("the chat data cannot be opened");
        try {
            // An exception_ptr cannot be inspected directly; rethrowing lets the handlers sort it
            // by type. Anything but an OpenError keeps the general cause set above.
            std::rethrow_exception(failure);
        } catch (const box_database::OpenError& error) {
            cause = error.cause();
        } catch (...) {
        }
        // The session keeps the full error text, while the user is shown just the short cause.
        wemble_session::setUnavailable(errorText(failure));
        showChatUnavailable(cause);
    };
    services.sessionNotRemembered = [] {
        Toast::toast(nullptr,
                     QStringLiteral("Signed in, but this sign-in cannot be remembered on this computer."),
                     NotificationType::warning, 500, 6000);
    };
    services.initializeChat = [](QString userId, QString token) {
        return wemble_client::initializeWemble(std::move(userId), std::move(token));
    };
    services.closeChatStream = [] {
        wemble_client::closeStream();
    };
    services.chatKickedOut = [] {
        return wemble_session::kickedOut();
    };
    services.clearChatStore = [] {
        app::wembleStore().clearWembleStore();
    };
    services.sendLogoutMessage = [] {
        uvk::sendLogoutMessage();
    };
    services.sendEvent = [](const QString& name, const AccountServices::Attributes& attributes) {
        GAEvent().custom(name, attributes).send();
    };
    return services;
}

void showChatUnavailable(const QString& cause, QWidget* context, int showTimeMs) {
    // The cause is set inside a sentence, so it comes without a capital or full stop: "the disk is
    // full" gives "Chat could not start: the disk is full."
    Toast::toast(context, "Chat could not start: " + cause + ".", NotificationType::warning, 420, showTimeMs);
}

} // namespace account_services

namespace view {

AccountStore& accountStore() {
    // Never deleted, so the store outlives every other user of it and no destructor runs at exit.
    static AccountStore* store = new AccountStore(app::globalStore(), account_services::application());
    return *store;
}

} // namespace view
