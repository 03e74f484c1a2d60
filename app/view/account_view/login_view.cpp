/*
 * Lays out the sign-in form and takes one attempt at a time from input to outcome. Edits to the
 * two boxes update the state, and refresh() carries it over to the controls. The button and the
 * Enter key both lead to login(), which locks the form and spawns a coroutine that waits for the
 * account store. The result comes back to showOutcome(), which tells the user what went wrong and
 * unlocks the form, or leaves it locked after a success.
 */
#include "app/view/account_view/login_view.h"

#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/utils/spawn.h"
#include "app/view/account_view/login_controls.h"
#include "app/widgets/check_box.h"
#include "app/widgets/input_box.h"
#include "app/widgets/mouse_event_listener.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

QLabel* label(const QString& text, int size, QRgb color) {
    auto* shown = new QLabel(text);
    shown->setFont(rubikFont(size));
    QPalette palette = shown->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(color));
    shown->setPalette(palette);
    return shown;
}

// The arguments are taken by value because the coroutine outlives the call that starts it. The
// view may be destroyed during the wait, and `done` holds a bare pointer to it, so the guarded
// pointer is checked before `done` runs. The account store is not guarded and has to outlive the
// wait.
QCoro::Task<> signIn(QPointer<LoginView> view, AccountStore* accounts, QString email, QString password,
                     std::function<void(LoginError)> done) {
    QCoro::Task<LoginError> signingIn = accounts->onLogin(std::move(email), std::move(password));
    const LoginError result = co_await std::move(signingIn);
    if (view) {
        done(result);
    }
}

} // namespace

LoginView::LoginView(AccountStore& accounts, const GlobalStore& global, Surroundings surroundings,
                     QWidget* parent)
    : QWidget(parent), accounts_(accounts), surroundings_(std::move(surroundings)) {
    setObjectName(QStringLiteral("LoginView"));
    // The parameter has been moved from by now, so everything from here on, the callbacks
    // included, goes through the member. The functions in it are called without a check and must
    // be set.
    surroundings_.sendEvent(QStringLiteral("page_loaded"),
                            {{QStringLiteral("page_name"), QStringLiteral("login")}});
    const i18n::Bundle& texts = index_i18n::bundle();
    // Read only while the form is built; the texts do not follow a later change of locale.
    const QLocale& locale = global.locale;

    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("column"));
    // At most 580 high: in the 500-high window the rows stay centred and whole.
    column->setFixedWidth(350);
    column->setMaximumHeight(580);
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addStretch();

    auto* title = label(texts.find(locale, "title"), 24, colors::kWhite);
    title->setObjectName(QStringLiteral("title"));
    rows->addWidget(title);
    rows->addSpacing(10);

    auto* remind = new QHBoxLayout;
    remind->setSpacing(0);
    remind->addWidget(label(texts.find(locale, "remind"), 14, colors::kTextMuted));
    auto* joinText = label(QStringLiteral(" Join now"), 14, colors::kBrandYellow);
    auto* join = new MouseEventListener(joinText, [this] {
        surroundings_.sendEvent(QStringLiteral("click_join_now"), {});
        surroundings_.openUrl(surroundings_.links.signUp);
    });
    join->setObjectName(QStringLiteral("joinNow"));
    join->setCursor(Qt::PointingHandCursor);
    remind->addWidget(join);
    remind->addStretch();
    rows->addLayout(remind);
    rows->addSpacing(40);

    email_ = new InputBox(QSize(350, 50), QStringLiteral("Email Address"), false, false);
    rows->addWidget(email_);
    rows->addSpacing(20);
    password_ = new PasswordInputBox(QSize(350, 50), QStringLiteral("Password"), false);
    rows->addWidget(password_);
    rows->addSpacing(20);

    auto* options = new QHBoxLayout;
    options->setSpacing(0);
    // The store holds the choice and the box starts from it, so a newly built view shows the last
    // one. A click inverts the store's value. refresh() does not lock the box, and the store reads
    // the flag when the reply arrives, so a change made during an attempt still counts.
    remember_ = new CheckBox(QSize(20, 20), accounts_.rememberMe(), texts.find(locale, "remember"),
                             [this] { accounts_.setRememberMe(!accounts_.rememberMe()); });
    options->addWidget(remember_);
    options->addStretch();
    auto* forgot =
        new MouseEventListener(new HoverWidget(QStringLiteral("Forgot password?"), false, 14),
                               [this] { surroundings_.openUrl(surroundings_.links.forgotPassword); });
    forgot->setObjectName(QStringLiteral("forgotPassword"));
    options->addWidget(forgot);
    rows->addLayout(options);
    rows->addSpacing(40);

    submit_ = new SubmitButton(QSize(350, 50), false, QStringLiteral("Log In"), [this] { login(); });
    rows->addWidget(submit_);
    rows->addSpacing(20);

    auto* legal = new QHBoxLayout;
    legal->setSpacing(0);
    legal->addStretch();
    auto* terms =
        new MouseEventListener(new HoverWidget(QStringLiteral("Terms of Service"), true, 12),
                               [this] { surroundings_.openUrl(surroundings_.links.termsOfService); });
    terms->setObjectName(QStringLiteral("termsOfService"));
    legal->addWidget(terms);
    legal->addWidget(label(QStringLiteral(" and "), 12, colors::kTextMuted));
    auto* privacy =
        new MouseEventListener(new HoverWidget(QStringLiteral("Privacy Policy"), true, 12),
                               [this] { surroundings_.openUrl(surroundings_.links.privacyPolicy); });
    privacy->setObjectName(QStringLiteral("privacyPolicy"));
    legal->addWidget(privacy);
    legal->addWidget(label(QStringLiteral("."), 12, colors::kTextMuted));
    legal->addStretch();
    rows->addLayout(legal);
    rows->addStretch();

    auto* centre = new QGridLayout(this);
    centre->setContentsMargins(0, 0, 0, 0);
    // Centring keeps the column at its own size instead of stretching it over the whole view.
    centre->addWidget(column, 0, 0, Qt::AlignCenter);

    // Connected only after all the controls exist, because refresh() uses both boxes and the
    // button.
    connect(password_, &PasswordInputBox::textChanged, this, [this] { refresh(); });
    connect(email_, &InputBox::textChanged, this, [this](const QString& text) { onEmailChanged(text); });
    refresh();
}

// An empty email box is not marked as an error, so it needs its own test here: with ""
// emailInvalid_ is false and the button still has to stay disabled.
bool LoginView::enableLogin() const {
    return !loggingIn_ && !emailInvalid_ && !password_->text().isEmpty() && !email_->text().isEmpty();
}

// Judged on every change, so an emptied box never keeps a stale error.
void LoginView::onEmailChanged(const QString& text) {
    // Only the presence of an @ is checked: "ann" is an error, while "ann@" and an empty box are
    // not.
    emailInvalid_ = !text.isEmpty() && !text.contains(u'@');
    refresh();
}

// Brings the controls in line with loggingIn_ and emailInvalid_. It has to be called after each
// change of either flag, as nothing else carries them over.
void LoginView::refresh() {
    email_->setError(emailInvalid_);
    email_->setReadOnly(loggingIn_);
    password_->setReadOnly(loggingIn_);
    submit_->setButtonEnabled(enableLogin());
}

void LoginView::login() {
    // Checked here as well, so no caller can start a second attempt while one is running.
    if (!enableLogin()) {
        return;
    }
    // Set before the coroutine is spawned: a result that came back at once would otherwise have
    // its unlocking overwritten.
    loggingIn_ = true;
    refresh();
    spawn(signIn(this, &accounts_, email_->text(), password_->text(),
                 [this](LoginError result) { showOutcome(result); }),
          QStringLiteral("login"));
}

// The switch has no default, so compilers can warn when a LoginError value is added without a case
// here.
void LoginView::showOutcome(LoginError result) {
    switch (result) {
    // The form stays locked after a success, since the account store has brought up the main
    // screen and a further attempt is not wanted.
    case LoginError::non: return;
    case LoginError::invalidAccount:
        surroundings_.toast(this, QStringLiteral("Wrong email address or password."), 285);
        break;
    case LoginError::timeout:
        surroundings_.toast(this, QStringLiteral("Connect timeout, please retry again."), 300);
        break;
    case LoginError::internalError: surroundings_.toast(this, QStringLiteral("Internal error."), 160); break;
    // The kicked-out dialog has told the user already.
    case LoginError::kickedOut: break;
    case LoginError::noAuthorization:
        // Unlocked before the dialog is opened, so the form is ready again behind it; the return
        // then skips the common unlocking below.
        loggingIn_ = false;
        refresh();
        surroundings_.showEarlyAccess(this);
        return;
    }
    loggingIn_ = false;
    refresh();
}

void LoginView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return and the keypad's Enter are consumed even when the form is incomplete, so they do
        // not reach the parent; other keys go on to the base class.
        event->accept();
        if (enableLogin()) {
            login();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void LoginView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(colors::kBackground));
}
