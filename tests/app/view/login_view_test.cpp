// The sign-in screen against the development account: enabling, busy state, outcomes as toasts,
// links and events.
#include "app/view/account_view/login_controls.h"
#include "app/view/account_view/login_view.h"
#include "app/widgets/check_box.h"
#include "app/widgets/input_box.h"
#include "app/widgets/mouse_event_listener.h"
#include "tests/app/view/account_fixture.h"
#include "tests/app/widgets/widget_test_support.h"

#include <QLabel>
#include <QLineEdit>

namespace {

using namespace std::chrono_literals;
using account_test::stalled;
using account_test::waitUntil;
using devserver::gateway::failure;

// Drives the sign-in screen by keys, mouse and direct calls, and records what it asks of its
// surroundings. SetUp passes LoginView callbacks that append to lists in place of opening links,
// showing toasts or sending events, while sign-in calls go to the development gateway. Their
// answers come later than the click, so the tests wait for a toast or for global.current before
// checking the result. A toast is kept with its width because the screen chooses one for each
// message.
struct Toasted {
    QString text;
    double width;
};

class LoginViewTest : public account_test::AccountStoreTest {
protected:
    void SetUp() override {
        AccountStoreTest::SetUp();
        LoginView::Surroundings surroundings;
        surroundings.links = web_links::loginLinks("https://www-stg.zorvan.com");
        surroundings.openUrl = [this](const QUrl& url) {
            opened.append(url);
        };
        surroundings.toast = [this](QWidget*, const QString& text, double width) {
            toasts.append({text, width});
        };
        surroundings.showEarlyAccess = [this](QWidget*) {
            ++earlyAccess;
        };
        surroundings.sendEvent = [this](const QString& name, const LoginView::Attributes& attributes) {
            sentEvents.append({name, attributes});
        };
        view = std::make_unique<LoginView>(*store, global, surroundings);
        view->resize(600, 500);
        // The window has to be active for its editors to take the keyboard focus that typing
        // relies on.
        widget_test::showActive(*view);
    }

    // Only the e-mail box is recognised; for anything else the text goes to the password box.
    void type(QWidget* box, const QString& text) {
        QWidget* editor = box == view->emailBox() ? view->emailBox()->field()->editor()
                                                  : view->passwordBox()->field()->editor();
        editor->setFocus();
        widget_test::typeInto(editor, text);
    }

    void fillIn(const std::string& password) {
        type(view->emailBox(), QString::fromStdString(account.email));
        type(view->passwordBox(), QString::fromStdString(password));
    }

    QList<QUrl> opened;
    QList<Toasted> toasts;
    int earlyAccess = 0;
    QList<QPair<QString, LoginView::Attributes>> sentEvents;
    // Declared last and so destroyed first, while the lists its callbacks write to still exist.
    std::unique_ptr<LoginView> view;
};

TEST_F(LoginViewTest, LogInIsEnabledOnlyWithBothTextsAndAnAtSign) {
    EXPECT_FALSE(view->submitButton()->isButtonEnabled());
    type(view->emailBox(), "someone");
    EXPECT_TRUE(view->isEmailInvalid());
    // The border colour of the error state; the emptied e-mail test checks that it goes away
    // again.
    EXPECT_EQ(view->emailBox()->calculateBorderColor(), 0xFFFF5660u);
    type(view->passwordBox(), "pw");
    EXPECT_FALSE(view->submitButton()->isButtonEnabled()) << "no @ in the e-mail";
    EXPECT_EQ(view->submitButton()->cursor().shape(), Qt::ForbiddenCursor);
    QTest::keyClick(view->passwordBox()->field()->editor(), Qt::Key_Return);
    EXPECT_FALSE(view->isLoggingIn()) << "Enter does nothing while disabled";

    view->emailBox()->field()->editor()->setFocus();
    // Home puts the caret in front, so the text becomes "@someone". That is accepted: the screen
    // asks for an at sign, not for a well-formed address.
    QTest::keyClick(view->emailBox()->field()->editor(), Qt::Key_Home);
    widget_test::typeInto(view->emailBox()->field()->editor(), "@");
    EXPECT_FALSE(view->isEmailInvalid());
    EXPECT_TRUE(view->submitButton()->isButtonEnabled());
    EXPECT_EQ(view->submitButton()->cursor().shape(), Qt::PointingHandCursor);

    view->passwordBox()->field()->clear();
    EXPECT_FALSE(view->submitButton()->isButtonEnabled()) << "empty password";
}

// An empty e-mail is not marked as an error although it has no at sign; it merely keeps the button
// disabled.
TEST_F(LoginViewTest, AnEmptiedEmailNeverKeepsAStaleError) {
    type(view->emailBox(), "abc");
    ASSERT_TRUE(view->isEmailInvalid());
    view->emailBox()->field()->clear();
    EXPECT_FALSE(view->isEmailInvalid());
    EXPECT_NE(view->emailBox()->calculateBorderColor(), 0xFFFF5660u);
}

TEST_F(LoginViewTest, WrongPasswordToastsAndLeavesTheTextsEditable) {
    fillIn("wrong");
    QTest::keyClick(view->passwordBox()->field()->editor(), Qt::Key_Return);
    // Checked straight after the key press, before waiting for the answer. Read-only fields and a
    // disabled button keep the input fixed while the call is under way.
    EXPECT_TRUE(view->isLoggingIn());
    EXPECT_TRUE(view->emailBox()->field()->isReadOnly());
    EXPECT_TRUE(view->passwordBox()->field()->isReadOnly());
    EXPECT_FALSE(view->submitButton()->isButtonEnabled());
    ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
    EXPECT_EQ(toasts.first().text, "Wrong email address or password.");
    EXPECT_EQ(toasts.first().width, 285);
    EXPECT_FALSE(view->isLoggingIn());
    EXPECT_FALSE(view->emailBox()->field()->isReadOnly());
    // A failed attempt keeps both texts, so the button is enabled again without any typing.
    EXPECT_EQ(view->emailBox()->text(), QString::fromStdString(account.email));
    EXPECT_EQ(view->passwordBox()->text(), "wrong");
    EXPECT_TRUE(view->submitButton()->isButtonEnabled());
}

TEST_F(LoginViewTest, TimeoutsAndOtherFailuresHaveTheirOwnToasts) {
    // Rows without a fourth value take the default timeout. The two failures differ in status and
    // detail yet share one text, so the detail "1032" does not reach the user.
    const struct {
        devserver::gateway::Response response;
        const char* text;
        double width;
        // Short only where the gateway stays silent: a slow machine may take longer to answer.
        std::chrono::milliseconds callTimeout = kestrane::kDefaultCallTimeout;
    } cases[] = {
        {stalled(), "Connect timeout, please retry again.", 300, 300ms},
        {failure(grpc::StatusCode::UNAVAILABLE, "down"), "Internal error.", 160},
        {failure(grpc::StatusCode::INTERNAL, "1032"), "Internal error.", 160},
    };
    // Takes away the account's handler, so that the response set for SignIn in each round is the
    // one used.
    server->setHandler({});
    fillIn("whatever");
    for (const auto& c : cases) {
        // The timeout applies beyond this view and stays until it is set again, so each round sets
        // its own and the default is restored after the loop.
        kestrane::setCallTimeout(c.callTimeout);
        server->setResponse("SignIn", c.response);
        // A toast left from the previous round would end the wait at once and be compared with the
        // wrong row.
        toasts.clear();
        // Called directly; the texts typed before the loop are still there because failures do not
        // clear them.
        view->login();
        ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); })) << c.text;
        EXPECT_EQ(toasts.first().text, c.text);
        EXPECT_EQ(toasts.first().width, c.width);
        EXPECT_FALSE(view->isLoggingIn());
    }
    kestrane::setCallTimeout(kestrane::kDefaultCallTimeout);
}

TEST_F(LoginViewTest, ARightButtonPressOnLogInSignsInAndSuccessShowsNoToast) {
    fillIn(account.password);
    // Only a press is sent, with no release, so signing in has to start on the press and with the
    // right button too.
    QTest::mousePress(view->submitButton(), Qt::RightButton);
    ASSERT_TRUE(waitUntil([&] { return global.current.get() == Current::main; }));
    EXPECT_TRUE(toasts.isEmpty());
    EXPECT_EQ(global.currentUser.get()->id(), account.userId);
}

TEST_F(LoginViewTest, RememberMeFollowsTheCheckBoxAndLinksOpenTheWebSite) {
    EXPECT_FALSE(store->rememberMe());
    // The check box also reacts to the press alone.
    QTest::mousePress(view->rememberBox(), Qt::LeftButton);
    EXPECT_TRUE(store->rememberMe());
    EXPECT_EQ(view->rememberBox()->findChild<QLabel*>("label")->text(), "Remember me");

    // The order matters: opened[0] to opened[3] below follow this list.
    for (const char* name : {"joinNow", "forgotPassword", "termsOfService", "privacyPolicy"}) {
        auto* link = view->findChild<MouseEventListener*>(name);
        ASSERT_NE(link, nullptr) << name;
        QTest::mouseClick(link, Qt::LeftButton);
    }
    ASSERT_EQ(opened.size(), 4);
    // The redirect target is itself an address inside the query, so its colon and slashes must
    // stay escaped as %3A and %2F. The fully encoded form keeps them visible to the comparison.
    EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded),
              "https://www-stg.zorvan.com/signup?redirect_uri=zorvan%3A%2F%2Fvesprin%2Fsignup-completed"
              "&response_type=desktop");
    EXPECT_EQ(opened[1].toString(), "https://www-stg.zorvan.com/forgot");
    EXPECT_EQ(opened[2].toString(), "https://www-stg.zorvan.com/tos");
    EXPECT_EQ(opened[3].toString(), "https://www-stg.zorvan.com/privacy");

    // One event comes from opening the page and one from joinNow; the other three links and the
    // check box send none.
    ASSERT_EQ(sentEvents.size(), 2);
    EXPECT_EQ(sentEvents[0].first, "page_loaded");
    EXPECT_EQ(sentEvents[0].second, LoginView::Attributes({{"page_name", "login"}}));
    EXPECT_EQ(sentEvents[1].first, "click_join_now");
    EXPECT_TRUE(sentEvents[1].second.isEmpty());
    EXPECT_EQ(view->findChild<QLabel*>("title")->text(), "Log in to Zorvan");
}

} // namespace
