#pragma once

#include "app/view/account_view/account_store.h"
#include "app/view/account_view/login_texts.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class InputBox;
class PasswordInputBox;
class CheckBox;
class SubmitButton;

// The sign-in screen: e-mail and password, "Remember me", the links of the web site, and the
// outcome of each attempt as a toast. While a sign-in runs the boxes are read-only and the button
// is disabled; texts typed stay in the boxes after a failure.
class LoginView : public QWidget {
    Q_OBJECT

public:
    using Attributes = QList<QPair<QString, QString>>;

    // What the screen hands to its surroundings.
    struct Surroundings {
        web_links::LoginLinks links;
        std::function<void(const QUrl&)> openUrl;
        // A warning toast of the given width over this screen.
        std::function<void(QWidget* screen, const QString& text, double width)> toast;
        std::function<void(QWidget* screen)> showEarlyAccess;
        std::function<void(const QString& name, const Attributes& attributes)> sendEvent;
    };

    LoginView(AccountStore& accounts, const GlobalStore& global, Surroundings surroundings,
              QWidget* parent = nullptr);

    bool enableLogin() const;
    bool isLoggingIn() const { return loggingIn_; }
    bool isEmailInvalid() const { return emailInvalid_; }

    InputBox* emailBox() const { return email_; }
    PasswordInputBox* passwordBox() const { return password_; }
    CheckBox* rememberBox() const { return remember_; }
    SubmitButton* submitButton() const { return submit_; }

    // Starts a sign-in with the texts as typed when enableLogin() allows it.
    void login();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void onEmailChanged(const QString& text);
    void showOutcome(LoginError result);

    AccountStore& accounts_;
    Surroundings surroundings_;
    InputBox* email_;
    PasswordInputBox* password_;
    CheckBox* remember_;
    SubmitButton* submit_;
    bool emailInvalid_ = false;
    bool loggingIn_ = false;
};
