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

#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotimer.h>

namespace account_test {

using namespace std::chrono_literals;
using devserver::gateway::DevelopmentAccount;
using devserver::gateway::failure;

// Runs the event loop (waiting for events, as the credential store's replies need) until the
// condition holds or the limit passes.
inline bool waitUntil(const std::function<bool()>& condition, int limitMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(10);
    while (!condition()) {
        if (clock.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

template <class T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
    T value = co_await std::move(task);
    *out = std::move(value);
}

// The task's result; a task that does not end within the limit fails the test.
template <class T>
std::optional<T> await(QCoro::Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    capture(std::move(task), out);
    if (!waitUntil([&out] { return out->has_value(); })) {
        ADD_FAILURE() << "the task did not end in time";
    }
    return *out;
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
