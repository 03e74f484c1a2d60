// Signing in and restoring against the development gateway and the development chat service,
// with the application's own chat session: a slow chat service and a token that the chat
// service rejects, as the user meets them.
#include "app/global/wemble/action/action.h"
#include "app/global/wemble/wemble_session.h"
#include "app/view/account_view/login_view.h"
#include "app/widgets/input_box.h"
#include "devserver/chat/chat_server.h"
#include "tests/app/view/account_fixture.h"
#include "tests/app/widgets/widget_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/wemble_store_reset.h"

#include <QLineEdit>

namespace {

using namespace std::chrono_literals;
using account_test::runFor;
using account_test::waitUntil;

class AccountChatTest : public account_test::AccountStoreTest {
protected:
    void SetUp() override {
        AccountStoreTest::SetUp();
        chat = std::make_unique<devserver::chat::ChatServer>();
        const QByteArray caPem = QByteArray::fromStdString(devserver::tls::caPem());
        wemble_session::setEndpoint(
            wemble_client::Endpoint{QStringLiteral("127.0.0.1"), chat->port(), caPem});
        wemble_session::setFirstPushWaitLimit(10s);
        wemble_session::setKickOutHooks({{}, [this] {
                                             ++kickOutAlerts;
                                         }});
        wemble_client::setReconnectDelay(30ms);
        wemble_action::GamePlayerCalls gamePlayer;
        gamePlayer.accountSingleSignOn = [] {
        };
        wemble_action::setGamePlayerCalls(gamePlayer);

        // The application's services, with the chat session itself, on the application's store.
        AccountServices services = account_services::application();
        services.rebuildGatewayClient = [this](const std::optional<QString>& token) {
            backend_client::initializeBackendClient(gateway_test::endpointOf(*server), token);
        };
        services.sendLogoutMessage = [] {
        };
        store = std::make_unique<AccountStore>(app::globalStore(), std::move(services));
    }

    void TearDown() override {
        wemble_client::closeStream();
        AccountStoreTest::TearDown();
        wemble_session::setEndpoint(std::nullopt);
        wemble_session::setFirstPushWaitLimit(15s);
        wemble_session::setKickOutHooks({});
        wemble_action::setGamePlayerCalls(wemble_action::bridgeCalls());
        // The closed stream ends at the service and its cancelled calls finish before it goes.
        EXPECT_TRUE(waitUntil([this] { return chat->openCalls() == 0; }));
        chat.reset();
    }

    // The chat service accepts the development account's token.
    void acceptTheToken() {
        chat->withModel(
            [&](devserver::chat::ChatModel& model) { model.addUser(account.userId, account.accessToken); });
    }

    void rememberTheAccount() {
        await_task::result(session::persistSession(QString::fromStdString(account.userId),
                                                   QString::fromStdString(account.accessToken)));
    }

    // Something of the user's chat that the kick-out keeps.
    static void holdAChannel() {
        Wemble::Channel channel;
        channel.set_id("kept");
        app::wembleStore().appendHeadMessages({}, channel);
    }

    static bool holdsTheChannel() { return app::wembleStore().channels.contains(QStringLiteral("kept")); }

    bool noLaunchEventSent() const {
        for (const AnalyticsCollector::Hit& hit : collector.hits()) {
            if (hit.parameter("en") == "desktop_launch") {
                return false;
            }
        }
        return true;
    }

    // A sign-in view with the development account typed in and Return pressed, as the user
    // signs in; its toasts land in `toasts`.
    std::unique_ptr<LoginView> signInThroughTheView() {
        LoginView::Surroundings surroundings;
        surroundings.openUrl = [](const QUrl&) {
        };
        surroundings.toast = [this](QWidget*, const QString& text, double) {
            toasts.append(text);
        };
        surroundings.showEarlyAccess = [](QWidget*) {
        };
        surroundings.sendEvent = [](const QString&, const LoginView::Attributes&) {
        };
        auto view = std::make_unique<LoginView>(*store, app::globalStore(), surroundings);
        view->resize(600, 500);
        widget_test::showActive(*view);
        QWidget* email = view->emailBox()->field()->editor();
        QWidget* password = view->passwordBox()->field()->editor();
        email->setFocus();
        widget_test::typeInto(email, QString::fromStdString(account.email));
        password->setFocus();
        widget_test::typeInto(password, QString::fromStdString(account.password));
        QTest::keyClick(password, Qt::Key_Return);
        return view;
    }

    std::unique_ptr<devserver::chat::ChatServer> chat;
    int kickOutAlerts = 0;
    QList<QString> toasts;
};

TEST_F(AccountChatTest, ASlowChatServiceAtStartKeepsTheMainScreenAndTheSessionConnectsLater) {
    // The session it connects keeps synchronising after the test; a process of its own keeps
    // that from the next test's chat store.
    test_env::inOwnProcess([this] {
        acceptTheToken();
        rememberTheAccount();
        chat->withholdInitialisation(true);
        wemble_session::setFirstPushWaitLimit(300ms);
        GlobalStore& appGlobal = app::globalStore();

        EXPECT_EQ(await_task::result(store->recoverGlobalState()), false);
        EXPECT_EQ(appGlobal.current.get(), Current::main) << "the main screen stays shown";
        EXPECT_EQ(appGlobal.accessToken.get(), QString::fromStdString(account.accessToken));
        EXPECT_EQ(appGlobal.currentUser.get()->id(), account.userId);
        EXPECT_TRUE(userDatabaseOpen());
        EXPECT_TRUE(remembered().has_value());
        EXPECT_TRUE(gateway_test::logText().contains("session restore failed"))
            << gateway_test::logText().toStdString();

        // The service answers again after a restart: the session reconnects and synchronises.
        chat->withholdInitialisation(false);
        chat->endCalls(grpc::StatusCode::UNAVAILABLE, "restarting");
        ASSERT_TRUE(waitUntil([] { return gateway_test::logText().contains("init wemble finished"); }));
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& request : chat->requests()) {
                if (request.kind == "getContacts") {
                    return true;
                }
            }
            return false;
        }));
        EXPECT_EQ(appGlobal.current.get(), Current::main);
        EXPECT_TRUE(userDatabaseOpen());
        EXPECT_TRUE(noLaunchEventSent()) << "a restore that did not finish reports no launch";
    });
}

TEST_F(AccountChatTest, AChatServiceThatRejectsTheTokenAtStartKicksOutOnceAndKeepsWhatAKickOutKeeps) {
    rememberTheAccount();
    holdAChannel();
    GlobalStore& appGlobal = app::globalStore();

    EXPECT_EQ(await_task::result(store->recoverGlobalState()), false);
    ASSERT_TRUE(waitUntil([&] { return kickOutAlerts > 0; }));
    // A moment for a second kick-out that must not come.
    runFor(100ms);
    EXPECT_EQ(kickOutAlerts, 1);
    EXPECT_EQ(appGlobal.current.get(), Current::account);
    EXPECT_FALSE(appGlobal.accessToken.get().has_value());
    EXPECT_TRUE(appGlobal.currentUser.get()->id().empty());
    EXPECT_TRUE(remembered().has_value()) << "the remembered session stays";
    EXPECT_TRUE(userDatabaseOpen()) << "the user's database stays";
    EXPECT_TRUE(holdsTheChannel()) << "the chat store stays";
    EXPECT_TRUE(gateway_test::logText().contains("000003: AuthorizationFailed"));
}

TEST_F(AccountChatTest, AKickOutDuringSignInShowsOnlyTheKickedOutDialogAndKeepsWhatItKeeps) {
    rememberTheAccount(); // from an earlier run with "Remember me"
    holdAChannel();
    const std::unique_ptr<LoginView> view = signInThroughTheView();
    ASSERT_TRUE(view->isLoggingIn());

    ASSERT_TRUE(waitUntil([&] { return !view->isLoggingIn(); }));
    // A moment for a second kick-out that must not come.
    runFor(100ms);
    EXPECT_EQ(kickOutAlerts, 1);
    EXPECT_TRUE(toasts.isEmpty()) << toasts.join(", ").toStdString();
    EXPECT_FALSE(view->passwordBox()->field()->isReadOnly()) << "the user can sign in again";
    GlobalStore& appGlobal = app::globalStore();
    EXPECT_EQ(appGlobal.current.get(), Current::account);
    EXPECT_FALSE(appGlobal.accessToken.get().has_value());
    EXPECT_TRUE(remembered().has_value()) << "the remembered session stays";
    EXPECT_TRUE(userDatabaseOpen()) << "the user's database stays";
    EXPECT_TRUE(holdsTheChannel()) << "the chat store stays";
}

// Only a sign-out forgets the session: a sign-in that fails on the way (here the chat service
// never sends its first push) leaves what an earlier run remembered.
TEST_F(AccountChatTest, ASignInThatTheChatServiceNeverAnswersKeepsTheRememberedSession) {
    acceptTheToken();
    rememberTheAccount(); // from an earlier run with "Remember me"
    chat->withholdInitialisation(true);
    wemble_session::setFirstPushWaitLimit(300ms);
    const std::unique_ptr<LoginView> view = signInThroughTheView();
    ASSERT_TRUE(view->isLoggingIn());

    ASSERT_TRUE(waitUntil([&] { return !view->isLoggingIn(); }));
    EXPECT_EQ(toasts, QList<QString>{QStringLiteral("Internal error.")});
    GlobalStore& appGlobal = app::globalStore();
    EXPECT_NE(appGlobal.current.get(), Current::main);
    EXPECT_FALSE(appGlobal.accessToken.get().has_value());
    const std::optional<session::RememberedSession> kept = remembered();
    ASSERT_TRUE(kept.has_value()) << "the remembered session stays";
    EXPECT_EQ(kept->userId, QString::fromStdString(account.userId));
    EXPECT_EQ(kept->token, QString::fromStdString(account.accessToken));
}

} // namespace
