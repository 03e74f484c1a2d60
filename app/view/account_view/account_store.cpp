/*
 * Carries a user through signing in, signing out and restoring a remembered session at start. Each
 * of these takes a new number from generation_, and an attempt checks its own number after each
 * wait, so one that has been overtaken stops without touching the newer one's state. Token, user
 * and screen live in the shared GlobalStore, and everything else goes through the injected
 * services. Both ways in set the token, rebuild the client, fetch the user, open the user's
 * database and start chat; a database that fails to open costs only the chat.
 */
#include "app/view/account_view/account_store.h"

#include "app/kestrane/call_policy.h"
#include "app/kestrane/requests.h"
#include "app/utils/logger.h"
#include "app/utils/spawn.h"

QString toString(LoginError value) {
    switch (value) {
    case LoginError::non: return QStringLiteral("LoginError.non");
    case LoginError::invalidAccount: return QStringLiteral("LoginError.invalidAccount");
    case LoginError::timeout: return QStringLiteral("LoginError.timeout");
    case LoginError::noAuthorization: return QStringLiteral("LoginError.noAuthorization");
    case LoginError::internalError: return QStringLiteral("LoginError.internalError");
    case LoginError::kickedOut: return QStringLiteral("LoginError.kickedOut");
    }
    // Reached only by a value outside the enumerators, which then reads as an internal error.
    return QStringLiteral("LoginError.internalError");
}

QString toString(AccountPage) { return QStringLiteral("AccountPage.login"); }

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// The outcome of a failed call of the sign-in: the user fetch after it times out as the sign-in
// call itself does.
template <typename Reply>
LoginError failureOf(const kestrane::Wrapper<Reply>& failed) {
    return failed.timedOut() ? LoginError::timeout : LoginError::internalError;
}

GetUserArgs getUserArgs(const QString& userId) {
    GetUserArgs args;
    args.set_userid(userId.toStdString());
    return args;
}

} // namespace

AccountStore::AccountStore(GlobalStore& global, AccountServices services)
    : accountPage(QStringLiteral("_AccountStore.accountPage"), AccountPage::login), global_(global),
      services_(std::move(services)) {}

void AccountStore::setRememberMe(bool value) {
    rememberMe_ = value;
    emit rememberMeChanged(value);
}

QString AccountStore::toString() const {
    // Read untracked, so that printing the store inside a reaction does not subscribe it to the
    // page.
    return "accountPage: " + ::toString(observable::untracked([&] { return accountPage.get(); }));
}

QCoro::Task<LoginError> AccountStore::onLogin(QString email, QString password) {
    // Makes an earlier sign-in or restore still under way stale at its next check.
    const quint64 generation = ++generation_;
    return observable::AsyncAction(QStringLiteral("_AccountStore.onLogin"))
        .run([this, email = std::move(email), password = std::move(password), generation] {
            return attemptSignIn(email, password, generation);
        });
}

observable::ActionTask<LoginError> AccountStore::attemptSignIn(QString email, QString password,
                                                               quint64 generation) {
    // Lives outside signIn, whose own variables are gone by the time its exception is handled
    // here.
    auto progress = std::make_shared<Progress>();
    std::exception_ptr failure;
    try {
        observable::ActionTask<LoginError> signingIn =
            signIn(std::move(email), std::move(password), generation, progress);
        signingIn.setName(QStringLiteral("_AccountStore.onLogin"));
        co_return co_await signingIn;
    } catch (...) {
        failure = std::current_exception();
    }
    // A kick-out explains the failure only if this attempt had got as far as chat and no newer
    // attempt has begun. The service is optional, hence the test before the call.
    if (progress->chatStarted && isCurrent(generation) && services_.chatKickedOut &&
        services_.chatKickedOut()) {
        // The kick-out has reset the screens and told the user; it keeps the remembered session,
        // the database and the chat store, so nothing is undone here.
        logger::log("login ended by a sign-in elsewhere: " + logger::outside(errorText(failure)));
        co_return LoginError::kickedOut;
    }
    logger::log("login failed: " + logger::outside(errorText(failure)));
    // Only a sign-out forgets the remembered session: an earlier run's stays for the next start.
    if (isCurrent(generation)) {
        // The exception does not say how far signIn got, so chat and database are both closed. An
        // overtaken attempt skips this, since the state now belongs to a newer one.
        dropSession(true, true);
    }
    co_return LoginError::internalError;
}

observable::ActionTask<LoginError> AccountStore::signIn(QString email, QString password, quint64 generation,
                                                        std::shared_ptr<Progress> progress) {
    // Every temporary stays out of co_await expressions: this compiler destroys them twice.
    QCoro::Task<kestrane::Wrapper<SignInReply>> signingIn = kestrane::withCallPolicy(
        services_.gatewayClient()->signIn(kestrane::makeSignInArgs(email, password)));
    const kestrane::Wrapper<SignInReply> signedIn = co_await std::move(signingIn);
    // Overtaken while waiting: nothing has been stored yet, so there is nothing to undo.
    if (!isCurrent(generation)) {
        co_return LoginError::internalError;
    }
    if (signedIn.error) {
        const QString code = *signedIn.error;
        services_.sendEvent(QStringLiteral("login_failed"), {{QStringLiteral("errorcode"), code}});
        logger::log("login failed: code=" + logger::outside(code));
        // Both refusals give the same result, so the caller cannot tell an unknown account from a
        // wrong password.
        if (signedIn.refusedWith(kestrane::ServiceCode::wrongPassword) ||
            signedIn.refusedWith(kestrane::ServiceCode::unknownAccount)) {
            co_return LoginError::invalidAccount;
        }
        co_return failureOf(signedIn);
    }
    const QString token = text(signedIn.value->accesstoken());
    const QString userId = text(signedIn.value->userid());
    // Has to precede getUser, which goes out through the rebuilt client and so carries the new
    // token.
    services_.rebuildGatewayClient(token);
    // Read once here: changing the box during the waits below no longer affects this attempt.
    const bool remember = rememberMe_;
    global_.accessToken.set(token);

    QCoro::Task<kestrane::Wrapper<GetUserReply>> fetching =
        kestrane::withCallPolicy(services_.gatewayClient()->getUser(getUserArgs(userId)));
    const kestrane::Wrapper<GetUserReply> fetched = co_await std::move(fetching);
    if (!isCurrent(generation)) {
        co_return LoginError::internalError;
    }
    if (fetched.error) {
        services_.sendEvent(QStringLiteral("login_failed"), {{QStringLiteral("errorcode"), *fetched.error}});
        logger::log("get user failed: code=" + logger::outside(*fetched.error));
        // Neither database nor chat is open yet, so only the token, the client and the user are
        // reset.
        dropSession(false, false);
        co_return failureOf(fetched);
    }
    auto user = std::make_shared<User>(fetched.value->value());
    global_.currentUser.set(user);
    // This id from the user reply goes to chat and to the login_success event; the database and
    // the remembered session go by the id of the sign-in reply.
    const QString fetchedId = text(user->id());

    QCoro::Task<bool> opening = openUserDatabase(userId);
    const bool opened = co_await std::move(opening);
    if (!isCurrent(generation)) {
        // Signed out meanwhile: what this attempt opened after the sign-out is closed again.
        if (!observable::untracked([&] { return global_.accessToken.get().has_value(); })) {
            services_.closeUserDatabase();
        }
        co_return LoginError::internalError;
    }
    // Without the database the chat steps are skipped and the sign-in still goes through to the
    // main screen.
    if (opened) {
        // Set before the call, so that a kick-out during initializeChat is recognised when its
        // exception reaches attemptSignIn.
        progress->chatStarted = true;
        QCoro::Task<> chatting = services_.initializeChat(fetchedId, token);
        co_await std::move(chatting);
        if (!isCurrent(generation)) {
            // The same token test as after opening the database, with the chat stream now to be
            // closed as well.
            if (!observable::untracked([&] { return global_.accessToken.get().has_value(); })) {
                services_.closeChatStream();
                services_.closeUserDatabase();
            }
            co_return LoginError::internalError;
        }
    }
    if (remember) {
        QCoro::Task<bool> remembering = services_.persistSession(userId, token);
        const bool remembered = co_await std::move(remembering);
        if (!isCurrent(generation)) {
            co_return LoginError::internalError;
        }
        // Signed in all the same; only the next start asks again.
        if (!remembered && services_.sessionNotRemembered) {
            services_.sessionNotRemembered();
        }
    }
    // Kicked out right after the first push (while the session was remembered): the kick-out has
    // shown the sign-in screen, and it stays.
    if (services_.chatKickedOut && services_.chatKickedOut()) {
        co_return LoginError::kickedOut;
    }
    services_.sendEvent(QStringLiteral("login_success"), {{QStringLiteral("user_id"), fetchedId}});
    // The last step: here the main screen waits for chat and the remembered session, while
    // restore() shows it earlier.
    global_.switchTo(Current::main);
    co_return LoginError::non;
}

QCoro::Task<> AccountStore::onLogout() {
    // Comes first, so that an attempt still waiting finds itself overtaken when it resumes.
    ++generation_;
    actions_.run(u"onLogout", [this] {
        // Runs on in the background; signing out does not wait for the credential store.
        spawn(services_.removeSession(), QStringLiteral("onLogout"));
        // A stale attempt looks at this token to decide whether to close what it opened, so
        // clearing it hands that clean-up over.
        global_.accessToken.set(std::nullopt);
        // An empty user rather than a null pointer, so that readers can go on dereferencing it.
        global_.currentUser.set(std::make_shared<User>());
        services_.rebuildGatewayClient(std::nullopt);
        global_.switchTo(Current::account);
        // The chat session lives on the user's database, so its stream is closed before the
        // database is.
        services_.closeChatStream();
        services_.closeUserDatabase();
        services_.clearChatStore();
        services_.sendLogoutMessage();
    });
    co_return;
}

// Undoes a failed sign-in or restore; the flags say which parts may have been opened. Unlike
// onLogout it leaves the remembered session and the screen alone and sends no logout message.
void AccountStore::dropSession(bool chatStarted, bool databaseOpened) {
    if (chatStarted) {
        services_.closeChatStream();
        services_.clearChatStore();
    }
    if (databaseOpened) {
        services_.closeUserDatabase();
    }
    services_.rebuildGatewayClient(std::nullopt);
    global_.accessToken.set(std::nullopt);
    global_.currentUser.set(std::make_shared<User>());
}

// The chat session lives on the per-user database; without it the user stays signed in and
// only the chat is missing, which the user and every later chat call are told.
QCoro::Task<bool> AccountStore::openUserDatabase(QString userId) {
    std::exception_ptr failure;
    try {
        QCoro::Task<> opening = services_.openUserDatabase(std::move(userId));
        co_await std::move(opening);
        // True only once the database is open. A failure is logged, reported and turned into
        // false, so callers need no handler of their own.
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    logger::log("chat could not start: " + logger::outside(errorText(failure)), LogLevel::error);
    if (services_.chatUnavailable) {
        services_.chatUnavailable(failure);
    }
    co_return false;
}

QCoro::Task<bool> AccountStore::checkLoginSession(std::optional<QString> token) {
    // Without a token the answer is no, and no request is made.
    if (!token) {
        co_return false;
    }
    QCoro::Task<kestrane::Wrapper<CheckTokenReply>> checking =
        kestrane::withCallPolicy(services_.gatewayClient()->checkToken(kestrane::makeCheckTokenArgs(token)));
    const kestrane::Wrapper<CheckTokenReply> checked = co_await std::move(checking);
    // The error is tested first because value is read only from a successful reply. A failed call
    // counts as not valid, just like a rejected token.
    co_return !checked.error && checked.value->valid();
}

// True means that the restore ran to its end. False does not tell which screen is showing: a
// failure after the main screen appeared leaves it there.
QCoro::Task<bool> AccountStore::recoverGlobalState() {
    const quint64 generation = ++generation_;
    auto progress = std::make_shared<Progress>();
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> restoring = restore(generation, progress);
        co_return co_await std::move(restoring);
    } catch (...) {
        failure = std::current_exception();
    }
    logger::log("session restore failed: " + logger::outside(errorText(failure)));
    if (progress->mainScreenShown) {
        // The user is signed in and sees the main screen: the chat session reconnects by itself,
        // and a rejected token has already run the kick-out.
        co_return false;
    }
    // An overtaken restore leaves session and screen to whoever came after it.
    if (isCurrent(generation)) {
        dropSession(true, true);
        global_.switchTo(Current::account);
    }
    co_return false;
}

QCoro::Task<bool> AccountStore::restore(quint64 generation, std::shared_ptr<Progress> progress) {
    QCoro::Task<std::optional<session::RememberedSession>> recovering = services_.recoverSession();
    const std::optional<session::RememberedSession> remembered = co_await std::move(recovering);
    if (!isCurrent(generation)) {
        co_return false;
    }
    // A token without the user it belongs to is no session.
    std::optional<QString> token;
    QString userId;
    if (remembered && !remembered->userId.isEmpty()) {
        token = remembered->token;
        userId = remembered->userId;
    }
    QCoro::Task<bool> checkingToken = checkLoginSession(token);
    const bool valid = co_await std::move(checkingToken);
    if (!isCurrent(generation)) {
        co_return false;
    }
    // The remembered session is not removed here, so a check that failed for lack of a connection
    // can succeed at the next start.
    if (!valid) {
        services_.sendEvent(QStringLiteral("desktop_launch"),
                            {{QStringLiteral("login_status"), QStringLiteral("false")}});
        co_return false;
    }
    global_.accessToken.set(token);
    services_.rebuildGatewayClient(token);

    QCoro::Task<kestrane::Wrapper<GetUserReply>> fetching =
        kestrane::withCallPolicy(services_.gatewayClient()->getUser(getUserArgs(userId)));
    const kestrane::Wrapper<GetUserReply> fetched = co_await std::move(fetching);
    if (!isCurrent(generation)) {
        co_return false;
    }
    if (fetched.error) {
        // Only the client and the token have been set so far, so only these are taken back.
        services_.rebuildGatewayClient(std::nullopt);
        global_.accessToken.set(std::nullopt);
        services_.sendEvent(
            QStringLiteral("desktop_launch"),
            {{QStringLiteral("login_status"), QStringLiteral("false")}, {QStringLiteral("user_id"), userId}});
        co_return false;
    }
    auto user = std::make_shared<User>(fetched.value->value());
    global_.currentUser.set(user);
    // Shown before database and chat are opened, so the user does not wait for them.
    global_.current.set(Current::main);
    // From here on an exception no longer drops the session or changes the screen.
    progress->mainScreenShown = true;
    const QString fetchedId = text(user->id());

    QCoro::Task<bool> opening = openUserDatabase(fetchedId);
    const bool opened = co_await std::move(opening);
    if (!isCurrent(generation)) {
        // As in signIn: only when no token is left is the database closed here, since otherwise a
        // newer sign-in may be using it.
        if (!observable::untracked([&] { return global_.accessToken.get().has_value(); })) {
            services_.closeUserDatabase();
        }
        co_return false;
    }
    if (opened) {
        // The token has a value at this point, because checkLoginSession answers false without
        // one.
        QCoro::Task<> chatting = services_.initializeChat(fetchedId, *token);
        co_await std::move(chatting);
        if (!isCurrent(generation)) {
            if (!observable::untracked([&] { return global_.accessToken.get().has_value(); })) {
                services_.closeChatStream();
                services_.closeUserDatabase();
            }
            co_return false;
        }
    }
    // Also sent when the database could not be opened: login_status speaks of the sign-in, not of
    // chat.
    services_.sendEvent(
        QStringLiteral("desktop_launch"),
        {{QStringLiteral("login_status"), QStringLiteral("true")}, {QStringLiteral("user_id"), userId}});
    co_return true;
}
