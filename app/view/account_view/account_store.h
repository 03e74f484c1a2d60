#pragma once

#include "app/global/store/global_store.h"
#include "app/kestrane/gateway_client.h"
#include "app/platform_dependent/session.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// Outcomes of a sign-in. kickedOut: the service took the session over while it started; the
// kick-out has already reset the screens and told the user.
enum class LoginError { non, invalidAccount, timeout, noAuthorization, internalError, kickedOut };
QString toString(LoginError value);

enum class AccountPage { login };
QString toString(AccountPage value);

// What signing in and out reach beyond the gateway client and the global store. Each is given by
// the start-up's wiring; tests give their own.
struct AccountServices {
    using Attributes = QList<QPair<QString, QString>>;

    // Rebuilds the current gateway client, with the token or without one.
    std::function<void(const std::optional<QString>& token)> rebuildGatewayClient;
    std::function<std::shared_ptr<kestrane::GatewayClient>()> gatewayClient;
    std::function<QCoro::Task<bool>(QString userId, QString token)> persistSession;
    std::function<QCoro::Task<>()> removeSession;
    std::function<QCoro::Task<std::optional<session::RememberedSession>>()> recoverSession;
    std::function<QCoro::Task<>(QString userId)> openUserDatabase;
    std::function<void()> closeUserDatabase;
    // The per-user database could not be opened (the failure says why), so the chat session does
    // not start; unset does nothing.
    std::function<void(const std::exception_ptr& failure)> chatUnavailable;
    // The session the user asked to be remembered could not be stored; unset does nothing.
    std::function<void()> sessionNotRemembered;
    // Completes when the chat session's first initialisation push has arrived.
    std::function<QCoro::Task<>(QString userId, QString token)> initializeChat;
    std::function<void()> closeChatStream;
    // Whether the chat session that was started last was kicked out; unset reads as false.
    std::function<bool()> chatKickedOut;
    std::function<void()> clearChatStore;
    // Tells a running creation tool and game player that the user signed out.
    std::function<void()> sendLogoutMessage;
    std::function<void(const QString& name, const Attributes& attributes)> sendEvent;
};

// Signing in and out, and restoring a remembered session at start. A session is all of: the
// token and user in the global store, the gateway client with the token, the open per-user
// database, the chat session and (when asked for) the remembered session. Each attempt opens a
// generation; a sign-out starts a new one, so an attempt that resumes after it neither reopens
// anything nor writes the store. Lives for the process, so work outlives the screens.
class AccountStore : public QObject {
    Q_OBJECT

public:
    AccountStore(GlobalStore& global, AccountServices services);

    // Read when the sign-in reply arrives; kept across sign-outs within one run.
    bool rememberMe() const { return rememberMe_; }
    void setRememberMe(bool value);

    observable::Cell<AccountPage> accountPage;

    // Signs in; the main screen is shown only after the user, the database and the chat session
    // are ready, and the session is remembered only then. A database that cannot be opened
    // leaves the user signed in without a chat session (`chatUnavailable`). Any failure on the way undoes
    // what the attempt started, except a kick-out, which keeps what it keeps; a session remembered before
    // stays (only a sign-out forgets it). A time-out of the sign-in call or of the user fetch is
    // `timeout`. Never throws. Each stretch between two waits is one action.
    QCoro::Task<LoginError> onLogin(QString email, QString password);

    // Forgets the session, shows the sign-in screen and closes what belonged to the user; one
    // action.
    QCoro::Task<> onLogout();

    // Restores a remembered session: true once the user is signed in and the main screen shows.
    // The main screen is shown as soon as the user is fetched; a later failure (database, chat)
    // leaves it shown with the session kept, and the chat session reconnects by itself. Never
    // throws.
    QCoro::Task<bool> recoverGlobalState();

    // Whether the gateway still accepts the token; no call without one.
    QCoro::Task<bool> checkLoginSession(std::optional<QString> token);

    QString toString() const;

signals:
    void rememberMeChanged(bool value);

private:
    // How far one attempt got, read by its failure path.
    struct Progress {
        bool chatStarted = false;
        bool mainScreenShown = false;
    };
    observable::ActionTask<LoginError> attemptSignIn(QString email, QString password, quint64 generation);
    observable::ActionTask<LoginError> signIn(QString email, QString password, quint64 generation,
                                              std::shared_ptr<Progress> progress);
    QCoro::Task<bool> restore(quint64 generation, std::shared_ptr<Progress> progress);
    // Opens the per-user database; false, logged and told, when it cannot be opened.
    QCoro::Task<bool> openUserDatabase(QString userId);
    // Undoes a session that is not wanted any more: chat, database, client, token and user.
    void dropSession(bool chatStarted, bool databaseOpened);
    bool isCurrent(quint64 generation) const { return generation == generation_; }

    GlobalStore& global_;
    AccountServices services_;
    bool rememberMe_ = false;
    quint64 generation_ = 0;
    observable::ActionController actions_{QStringLiteral("_AccountStore")};
};
