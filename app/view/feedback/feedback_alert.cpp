/*
 * Runs the feedback form: it gathers a text, a category and up to three screenshots, and hands
 * them to the store as one message. Every change to that state ends in a rebuild that recomputes
 * the radio items and the Send button, while changes to the screenshot list also recreate the
 * thumbnails. Uploading and sending are coroutines that can outlive the dialog, so each takes a
 * guarded pointer to the view before it waits and checks it before touching the view again. Both
 * ways out, cancelling and a successful send, first give events back to the web view and then pop
 * the route.
 */
#include "app/view/feedback/feedback_alert.h"

#include "app/chromium/chromium.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/utils/logger.h"
#include "app/utils/spawn.h"
#include "app/uvk_zorvan/bindings.h"
#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/widgets/multi_line_input_box.h"

#include <QPainter>
#include <QPointer>

namespace {

constexpr int kWidth = 552;
constexpr int kHeight = 508;
constexpr int kTitleHeight = 68;
// The fixed part of the vertical layout adds up from the title: the input starts at 68 + 20 = 88
// and the screenshot label at 88 + 160 + 32 = 280.
constexpr int kInputTop = kTitleHeight + 20;
constexpr int kInputHeight = 160;
constexpr int kLabelTop = kInputTop + kInputHeight + 32;
constexpr int kCell = 100;

// From here down positions depend on the font's real height, so they are functions. With a label
// 19 pixels high the screenshot row starts at 299, the rule is at 419 and the type row starts at
// 440.
int labelHeight() { return QFontMetrics(rubikFont(16, 400)).height(); }
int rowTop() { return kLabelTop + labelHeight(); }
int ruleTop() { return rowTop() + kCell + 20; }
int typeRowTop() { return ruleTop() + 1 + 20; }

} // namespace

QString toString(FeedbackType type) {
    return type == FeedbackType::bug ? QStringLiteral("FeedbackType.bug")
                                     : QStringLiteral("FeedbackType.suggest");
}

QString categoryOf(FeedbackType type) {
    return type == FeedbackType::bug ? QStringLiteral("BUG") : QStringLiteral("SUGGESTION");
}

FeedbackView::FeedbackView(MainPageStore& store, PickFile pickFile, QWidget* parent)
    : AlertPanel(kWidth, kHeight, parent), store_(store), pickFile_(std::move(pickFile)) {
    setObjectName(QStringLiteral("FeedbackView"));
    auto* cross = new CloseIconWidget([this] { close(); }, this);
    cross->move(kWidth - 10 - cross->width(), 10);

    // No length-limiting formatter: a longer text stays whole, and the counter turns red and
    // negative while Send is off.
    input_ = new MultiLineInputBox(QString(), kInputHeight, kMaxLength, 20, 488,
                                   QStringLiteral("Tell us what happened..."), {}, this);
    // The input's 488 equals the panel's 552 less a margin of 32 on each side.
    input_->move(32, kInputTop);
    // The handler reads typeItems_ and sendButton_, which are created further down, so the field's
    // text must not change before the constructor has finished them.
    connect(input_->field(), &TextField::textChanged, this, [this] { rebuild(); });

    screenShotRow_ = new QWidget(this);
    screenShotRow_->setObjectName(QStringLiteral("ScreenShots"));
    // Four cells, 400 pixels: the first holds the add card, and the screenshot at index i goes
    // into cell i + 1.
    screenShotRow_->setGeometry(32, rowTop(), kCell * (1 + kMaxScreenShots), kCell);
    auto* add = new AddPictureCard([this] { pickScreenShot(); }, screenShotRow_);
    add->move(0, 0);

    const int typeTop = typeRowTop();
    auto* suggest = new TypeWidget(
        true, [this] { setType(FeedbackType::suggest); }, QStringLiteral("I have a suggestion"), this);
    suggest->setObjectName(QStringLiteral("SuggestType"));
    auto* bug = new TypeWidget(
        false, [this] { setType(FeedbackType::bug); }, QStringLiteral("I found a bug"), this);
    bug->setObjectName(QStringLiteral("BugType"));
    // rebuild relies on this order: index 0 is the suggestion, index 1 the bug.
    typeItems_ = {suggest, bug};
    suggest->move(32, typeTop + (40 - suggest->height()) / 2);
    bug->move(suggest->x() + suggest->width() + 34, typeTop + (40 - bug->height()) / 2);
    sendButton_ = new ConfirmButton(
        94, 40, 50, false, QStringLiteral("Send"), [this] { send(); },
        TextStyle{18, 700, colors::kTextOnAccent}, this);
    sendButton_->setObjectName(QStringLiteral("Send"));
    sendButton_->move(bug->x() + bug->width() + 48, typeTop);
    // Brings the radio items and Send in line with the initial state; it must come after all of
    // them exist.
    rebuild();
}

QString FeedbackView::text() const { return input_->text(); }

bool FeedbackView::enableSend() const {
    const auto length = text().size();
    const bool uploading =
        std::any_of(entities_.begin(), entities_.end(), [](const auto& entity) { return entity->uploading; });
    return length >= 1 && length <= kMaxLength && !sending_ && !uploading;
}

void FeedbackView::setType(FeedbackType type) {
    type_ = type;
    rebuild();
}

void FeedbackView::pickScreenShot() {
    // The limit is checked before the chooser opens, so with three screenshots, uploading ones
    // included, the user gets the message at once.
    if (entities_.size() >= kMaxScreenShots) {
        Toast::toast(this, QStringLiteral("You can\u2019t upload more than 3 screenshots."),
                     NotificationType::warning, 335);
        return;
    }
    // The file chooser runs a loop of its own until the user answers; meanwhile this dialog may
    // have closed (a kick-out), and the chooser function with it.
    const QPointer<FeedbackView> self(this);
    // A copy on the stack keeps the function alive while it runs, even if the view that owns
    // pickFile_ is destroyed in the meantime.
    const auto pickFile = pickFile_;
    QString path;
    try {
        path = pickFile ? pickFile() : QString();
    } catch (const std::exception& error) {
        logger::log(QStringLiteral("file dialog failed: ") + logger::outside(QString::fromUtf8(error.what())),
                    LogLevel::warning);
    }
    logger::log(QStringLiteral("picked one file path=") + logger::outside(path));
    // A cancelled chooser and one that threw both leave the path empty and end here. The view is
    // tested before the member call below, which would otherwise run on a destroyed object.
    if (path.isEmpty() || !self) {
        return;
    }
    spawn(addScreenShotsEntity(path), QStringLiteral("FeedbackView.addScreenShotsEntity"));
}

// The path is taken by value because the coroutine keeps using its own copy after the caller has
// returned. The task starts running at the call, so the new thumbnail is there before the first
// wait.
QCoro::Task<void> FeedbackView::addScreenShotsEntity(QString path) {
    auto progress = std::make_shared<ProgressStream>();
    auto entity =
        std::make_shared<ScreenShotEntity>(ScreenShotEntity{QString(), true, path, progress, nullptr});
    entities_.append(entity);
    rebuildScreenShots();
    // The new entity counts as uploading, so this turns Send off until the upload has ended.
    rebuild();

    QPointer<FeedbackView> self(this);
    MainPageStore& store = store_;
    // The callback holds the stream itself, not the view, so progress that arrives after the
    // dialog has closed still has a live object to go to.
    QCoro::Task<std::optional<UploadedUrls>> uploading =
        store.uploadFiles(path, [progress](double value) { progress->add(value); });
    const std::optional<UploadedUrls> urls = co_await std::move(uploading);
    // The stream and the entity are held by this coroutine's shared pointers, so both can be
    // updated before the view is known to exist. Closing the stream makes it drop later values.
    progress->close();
    entity->uploading = false;
    // A dialog closed meanwhile has nothing left to show the outcome in.
    if (!self) {
        co_return;
    }
    if (urls) {
        entity->url = urls->defaultUrl;
        entity->progress = nullptr;
    } else {
        // A failed upload leaves the list, which frees its place under the limit and keeps an
        // entity without a URL out of the message.
        entities_.removeOne(entity);
        Toast::toast(this, QStringLiteral("Upload image failed, please retry."), NotificationType::warning,
                     275);
    }
    rebuildScreenShots();
    rebuild();
}

void FeedbackView::removeScreenShot(const ScreenShotEntityPtr& entity) {
    entities_.removeOne(entity);
    rebuildScreenShots();
    rebuild();
}

void FeedbackView::send() {
    if (!enableSend()) {
        return;
    }
    spawn(sendFeedback(), QStringLiteral("FeedbackView.send"));
}

// Runs up to its first wait within the call from send, so sending_ is already set when that
// returns and a second tap finds enableSend false.
QCoro::Task<void> FeedbackView::sendFeedback() {
    sending_ = true;
    rebuild();
    QStringList urls;
    // enableSend has ruled out running uploads and failed ones are removed, so the entities left
    // are those whose upload returned URLs. They are sent in the order they were picked.
    for (const auto& entity : entities_) {
        urls << entity->url;
    }
    QPointer<FeedbackView> self(this);
    // Looked up while the view is still in place: the success message is shown after the pop, when
    // this panel can no longer carry it.
    QPointer<Navigator> navigator = Navigator::of(this);
    MainPageStore& store = store_;
    QCoro::Task<bool> sending = store.feedback(categoryOf(type_), text(), urls);
    const bool sent = co_await std::move(sending);
    if (!self) {
        co_return;
    }
    // Cleared before the rebuild below, or Send would stay off after a failure. The text and the
    // screenshots are kept, so the user can try again.
    sending_ = false;
    if (sent) {
        enableWebViewEvents();
        DialogRoute::pop(this);
        if (navigator) {
            Toast::toast(navigator, QStringLiteral("Send successfully."), NotificationType::success, 175);
        }
        co_return;
    }
    Toast::toast(this, QStringLiteral("Failed to send."), NotificationType::warning, 155);
    rebuild();
}

void FeedbackView::close() {
    enableWebViewEvents();
    DialogRoute::pop(this);
}

// Acts only on the tutorial page; on other pages the lambda yields a null pointer and nothing
// happens. The controller is returned as a shared pointer, which keeps it alive through the call.
void FeedbackView::enableWebViewEvents() {
    const std::shared_ptr<chromium::ChromiumController> controller = observable::untracked([this] {
        return store_.page.get() == PageEnum::tutorial ? store_.controller.get()
                                                       : std::shared_ptr<chromium::ChromiumController>();
    });
    if (controller != nullptr) {
        controller->enableEvents();
    }
}

// Derives the controls from the state and changes none of it, so it can be called after any
// change, however small.
void FeedbackView::rebuild() {
    typeItems_[0]->setSelected(type_ == FeedbackType::suggest);
    typeItems_[1]->setSelected(type_ == FeedbackType::bug);
    sendButton_->setButtonEnabled(enableSend());
}

void FeedbackView::rebuildScreenShots() {
    // A card may be removed from inside its own delete icon's tap: old cards go from the event loop.
    for (auto* card : screenShotRow_->findChildren<ScreenShotCard*>(QString(), Qt::FindDirectChildrenOnly)) {
        card->hide();
        // Detached at once, because until the deferred deletion runs a second rebuild would find
        // the old card again.
        card->setParent(nullptr);
        card->deleteLater();
    }
    for (int index = 0; index < entities_.size(); ++index) {
        auto* card = new ScreenShotCard(
            entities_.at(index), [this](ScreenShotEntityPtr entity) { removeScreenShot(entity); },
            screenShotRow_);
        card->move(kCell * (index + 1), 0);
        // A widget added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        card->show();
    }
}

void FeedbackView::paintEvent(QPaintEvent* event) {
    AlertPanel::paintEvent(event);
    QPainter painter(this);
    const QColor rule = QColor::fromRgba(colors::kDivider);
    // The rule takes the last pixel row of the title area, y = 67, so the content below still
    // starts at 68.
    painter.fillRect(QRect(0, kTitleHeight - 1, kWidth, 1), rule);
    painter.fillRect(QRect(0, ruleTop(), kWidth, 1), rule);
    painter.setFont(rubikFont(22, 700));
    painter.setPen(QColor::fromRgba(colors::kTextPrimary));
    painter.drawText(QRect(0, 0, kWidth, kTitleHeight), Qt::AlignCenter, QStringLiteral("Feedback"));
    painter.setFont(rubikFont(16, 400));
    painter.drawText(QRect(32, kLabelTop, kWidth - 64, labelHeight()), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("Screenshots (0-3)"));
}

namespace feedback_alert {

void showFeedbackAlert(QWidget* context) {
    showDialog(context,
               new FeedbackView(view::mainPageStore(), [] { return bindings::desktopModalOpenFile(); }),
               QColor::fromRgba(colors::kScrim));
}

} // namespace feedback_alert
