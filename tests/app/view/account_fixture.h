#pragma once

// Signing in against the development gateway's account, with the real credential store, box
// databases and analytics collector; the chat session is a controllable stand-in.
#include "app/kestrane/call_policy.h"
#include "app/persistence/box/box_error.h"
#include "app/persistence/box_database.h"
#include "app/view/account_view/account_services.h"
#include "devserver/gateway/development_account.h"
#include "tests/app/kestrane/gateway_fixture.h"
#include "tests/support/await_task.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotimer.h>

namespace account_test {

using namespace std::chrono_literals;
using devserver::gateway::DevelopmentAccount;
using devserver::gateway::failure;

// Runs the event loop until the condition holds or the scaled limit passes. It sleeps until an
// event comes instead of polling, which the credential store's replies need to arrive.
[[nodiscard]] inline bool waitUntil(const std::function<bool()>& condition,
                                    std::chrono::milliseconds limit = test_wait::kLimit) {
    QElapsedTimer clock;
    clock.start();
    const qint64 scaled = limit.count() * await_task::timeScale();
    QTimer tick;
    tick.start(10);
    while (!condition()) {
        if (clock.elapsed() > scaled) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop as waitUntil does for a fixed span: the chance an unwanted event gets.
inline void runFor(std::chrono::milliseconds span) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(10);
    while (clock.elapsed() < span.count()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

inline devserver::gateway::Response stalled() {
    devserver::gateway::Response response;
    response.delay = devserver::gateway::kStall;
    return response;
}

// The chat session as the account store sees it.
struct ChatStandIn {
    bool hold = false;
    bool fail = false;
    // The service takes the session over as soon as it is up.
    bool kickOutWhenUp = false;
    bool kickedOut = false;
    int started = 0;
    int closed = 0;
    int cleared = 0;
};

class AccountStoreTest : public gateway_test::GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        server->setHandler([this](const std::string& method, const std::string& request) {
            return account.answer(method, request);
        });
        GetUserReply user;
        user.mutable_value()->set_id(account.userId);
        user.mutable_value()->set_nickname("Developer");
        server->setResponse("GetUser", devserver::gateway::reply(user));
        await_task::finish(session::removeSession());

        AccountServices services = account_services::application();
        services.rebuildGatewayClient = [this](const std::optional<QString>& token) {
            backend_client::initializeBackendClient(gateway_test::endpointOf(*server), token);
            ++rebuilds;
            lastRebuildHadToken = token.has_value();
        };
        services.initializeChat = [this](QString, QString) -> QCoro::Task<> {
            ++chat.started;
            while (chat.hold) {
                co_await QCoro::sleepFor(5ms);
            }
            if (chat.fail) {
                throw std::runtime_error("the chat service refused the session");
            }
            chat.kickedOut = chat.kickOutWhenUp;
        };
        services.chatKickedOut = [this] {
            return chat.kickedOut;
        };
        services.closeChatStream = [this] {
            ++chat.closed;
        };
        services.clearChatStore = [this] {
            ++chat.cleared;
        };
        services.sendLogoutMessage = [this] {
            ++logoutMessages;
        };
        store = std::make_unique<AccountStore>(global, std::move(services));
    }

    void TearDown() override { box_database::closeIndividualDatabase(); }

    QCoro::Task<LoginError> signIn(const std::string& password) {
        return store->onLogin(QString::fromStdString(account.email), QString::fromStdString(password));
    }

    std::optional<session::RememberedSession> remembered() {
        return await_task::result(session::recoverSession());
    }

    bool userDatabaseOpen() {
        try {
            await_task::result(box_database::getMessageBox(QStringLiteral("probe")));
            return true;
        } catch (const box::BoxNotFoundError&) {
            return false;
        }
    }

    bool signedOut() {
        return !global.accessToken.get().has_value() && global.currentUser.get()->id().empty();
    }

    DevelopmentAccount account;
    GlobalStore global;
    ChatStandIn chat;
    int rebuilds = 0;
    bool lastRebuildHadToken = false;
    int logoutMessages = 0;
    std::unique_ptr<AccountStore> store;
};

} // namespace account_test
