// The loading screen, the sign-in screen and their dialogs in each state.
#include "app/global/store/global_store.h"
#include "app/kestrane/gateway_client.h"
#include "app/styles/colors.h"
#include "app/styles/picture_assets.h"
#include "app/view/account_view/early_access_alert.h"
#include "app/view/account_view/login_view.h"
#include "app/view/loading_view/loading_error_alert.h"
#include "app/view/loading_view/loading_view.h"
#include "app/view/main_view/widgets/customize_title_bar.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/widgets/input_box.h"
#include "tools/screens/gallery.h"

namespace {

// Registers the gallery's pictures of the loading and sign-in screens, with their dialogs and
// toasts. The real views are built, but what they reach outside themselves comes in as callbacks
// that give fixed answers or do nothing, and the gateway client never gets a channel. The helpers
// wrap a view in a title bar and a Navigator and return that window, which the gallery then owns.
// The store and the accounts are made once and shared by these shots.
GlobalStore& shotStore() {
    static GlobalStore store;
    return store;
}

// A gateway whose channel never comes, so a sign-in stays under way.
std::shared_ptr<kestrane::GatewayClient> silentGateway() {
    return std::make_shared<kestrane::GatewayClient>(transport::PendingChannel::unfulfilled(),
                                                     kestrane::CallMetadata{});
}

// Made on the first call and never deleted, so no destructor runs at exit and the views can hold
// the reference for the life of the process.
AccountStore& shotAccounts() {
    static AccountStore* accounts = [] {
        AccountServices services;
        // The function itself is handed over, not its result, so a client is made whenever the
        // accounts ask for one.
        services.gatewayClient = silentGateway;
        services.sendEvent = [](const QString&, const AccountServices::Attributes&) {
        };
        return new AccountStore(shotStore(), services);
    }();
    return *accounts;
}

LoginView::Surroundings loginSurroundings() {
    LoginView::Surroundings surroundings;
    surroundings.links = web_links::loginLinks("https://www.zorvan.com");
    // Links lead nowhere here, so a shot cannot open a browser.
    surroundings.openUrl = [](const QUrl&) {
    };
    surroundings.toast = [](QWidget* screen, const QString& text, double width) {
        Toast::toast(screen, text, NotificationType::warning, width, 60000);
    };
    surroundings.showEarlyAccess = [](QWidget* screen) {
        early_access_alert::showEarlyAccessAlert(screen, [] {});
    };
    surroundings.sendEvent = [](const QString&, const LoginView::Attributes&) {
    };
    return surroundings;
}

// `view` points into the widget tree that `window` owns, so it is valid only while the window
// lives. Moving `window` hands over the pointer and leaves the widgets where they are.
struct LoginShot {
    std::unique_ptr<QWidget> window;
    LoginView* view;
};

// Keeps the typed pointer to the view before it disappears inside the title bar and the Navigator,
// so the callers can fill in the form without searching for it.
LoginShot loginScreen() {
    auto* view = new LoginView(shotAccounts(), shotStore(), loginSurroundings());
    auto navigator = std::make_unique<Navigator>(new SingleBodyTitleBar(view, colors::kBackground));
    return {std::move(navigator), view};
}

// Only fills in the two fields and does not submit, so the picture shows how the form reacts to
// the text itself.
std::unique_ptr<QWidget> loginWith(const QString& email, const QString& password) {
    LoginShot shot = loginScreen();
    shot.view->emailBox()->field()->setText(email);
    shot.view->passwordBox()->field()->setText(password);
    // A member of a local is not moved implicitly on return, and a unique_ptr cannot be copied, so
    // the move has to be written out.
    return std::move(shot.window);
}

// Shows the toast directly over a filled form, with no sign-in behind it, so any message can be
// pictured without producing its error. The width comes from the caller because the messages
// differ in length.
std::unique_ptr<QWidget> loginToast(const QString& text, double width) {
    LoginShot shot = loginScreen();
    shot.view->emailBox()->field()->setText("developer@localhost");
    shot.view->passwordBox()->field()->setText("wrong");
    Toast::toast(shot.view, text, NotificationType::warning, width, 60000);
    return std::move(shot.window);
}

// Both loading shots use the same answers and differ only in whether the error callback opens its
// dialog.
LoadingView::Surroundings loadingSurroundings(bool manifestFails) {
    LoadingView::Surroundings surroundings;
    // Without a manifest there is nothing to update from, which is the failure that both shots
    // rest on.
    surroundings.loadUpdatingInfo = []() -> QCoro::Task<std::optional<LoadingView::Manifest>> {
        co_return std::nullopt;
    };
    // A fixed number of files, so the picture does not depend on the machine it is taken on.
    surroundings.calculateTotalFiles = []() -> QCoro::Task<int> {
        co_return 1284;
    };
    surroundings.planUpdate = [](LoadingView::Manifest, std::function<void()>) -> QCoro::Task<bool> {
        co_return false;
    };
    // Without the dialog the screen stays as it counts.
    surroundings.showLoadingErrorAlert = [manifestFails](QWidget* screen, std::function<void()> onRetry) {
        if (manifestFails) {
            loading_error_alert::showLoadingErrorAlert(screen, std::move(onRetry));
        }
    };
    return surroundings;
}

std::unique_ptr<QWidget> loadingScreen(bool manifestFails) {
    // The folder is set before the view is built, so that its pictures can be found from the
    // start.
    picture_assets::setFolder(QStringLiteral(ZORVAN_ASSETS_DIR));
    auto* view = new LoadingView(shotAccounts(), shotStore(), loadingSurroundings(manifestFails));
    return std::make_unique<Navigator>(new SingleBodyTitleBar(view, colors::kBackgroundDark));
}

// These shots give no settle time of their own and take the default.
const screens::Registration registration([](screens::ShotList& shots) {
    const QSize window(600, 500);
    shots.push_back({"loading", window, [] {
                         return loadingScreen(false);
                     }});
    shots.push_back({"loading_initialization_error", window, [] {
                         return loadingScreen(true);
                     }});
    shots.push_back({"login_empty", window, [] {
                         return loginWith({}, {});
                     }});
    // The address lacks its "@" while the password is filled in, so the address is the one thing
    // wrong with the form.
    shots.push_back({"login_invalid_email", window, [] {
                         return loginWith("developer.localhost", "secret");
                     }});
    shots.push_back({"login_busy", window, [] {
                         LoginShot shot = loginScreen();
                         shot.view->emailBox()->field()->setText("developer@localhost");
                         shot.view->passwordBox()->field()->setText("secret");
                         // The form is filled with a usable address and password first, so that
                         // login() gets as far as asking for the gateway, whose channel never
                         // comes; the screen then stays busy.
                         shot.view->login();
                         return std::move(shot.window);
                     }});
    shots.push_back({"login_toast_wrong_account", window, [] {
                         // The widths follow the length of the text: 285 and 300 for the
                         // sentences, 160 for the short "Internal error."
                         return loginToast("Wrong email address or password.", 285);
                     }});
    shots.push_back({"login_toast_timeout", window, [] {
                         return loginToast("Connect timeout, please retry again.", 300);
                     }});
    shots.push_back({"login_toast_internal_error", window, [] {
                         return loginToast("Internal error.", 160);
                     }});
    shots.push_back({"login_early_access", window, [] {
                         LoginShot shot = loginScreen();
                         // Opened directly on the view, so no account without access is needed;
                         // the callback does nothing.
                         early_access_alert::showEarlyAccessAlert(shot.view, [] {});
                         return std::move(shot.window);
                     }});
});

} // namespace
