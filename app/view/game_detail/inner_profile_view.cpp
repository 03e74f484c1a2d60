/*
 * Builds the creator card beside the carousel: the avatar, name, counts, date and buttons. The
 * card is laid out once from the owner and game it is given, and a draft gets neither the counts
 * nor the share button. Play runs as a coroutine guarded by a busy flag, so one start is in
 * progress at a time for a card. Sharing puts a link on the clipboard, and a tap on the avatar
 * asks the store to switch to the owner's page.
 */
#include "app/view/game_detail/inner_profile_view.h"

#include "app/kestrane/requests.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/utils/date_utils.h"
#include "app/utils/spawn.h"
#include "app/view/avatar/profile_show_view.h"
#include "app/view/explore/page_states.h"
#include "app/view/main_view/program_starts.h"
#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/utils/number_text.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/widgets/elided_text.h"
#include "app/widgets/mouse_event_listener.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// An unset protobuf timestamp reads as zero in both fields, so zero stands for no time here. A
// time of exactly the start of 1970 counts as unset too.
bool isSet(const google::protobuf::Timestamp& time) { return time.seconds() != 0 || time.nanos() != 0; }

// A space never updated was last changed when it was made; one that carries neither time shows
// no date rather than the start of 1970.
QString lastUpdated(const Game& game) {
    const google::protobuf::Timestamp& time =
        isSet(game.updatedtime()) ? game.updatedtime() : game.createdtime();
    return isSet(time) ? date_utils::dateTimeToUtcYYYYMMDD(kestrane::toDateTime(time).toLocalTime())
                       : QString();
}
constexpr double kWidth = 260;

// A 0.5-pixel rule of 0x28FFFFFF along the top and, for a band, the bottom of the widget.
class RuledBox : public QWidget {
public:
    RuledBox(double height, bool bottomRule, QWidget* parent) : QWidget(parent), bottomRule_(bottomRule) {
        // The widget is at least one pixel high, or there would be nothing to paint the rule on. A
        // draft's height of 0.5 becomes 1, with the rule in its upper half.
        setFixedSize(static_cast<int>(kWidth), qMax(1, qRound(height)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Half-pixel rules cover half a pixel row.
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor rule = QColor::fromRgba(colors::kRule);
        painter.fillRect(QRectF(0, 0, kWidth, 0.5), rule);
        if (bottomRule_) {
            // In the band 101 high this rule runs from 100.5 to 101, flush with the lower edge.
            painter.fillRect(QRectF(0, height() - 0.5, kWidth, 0.5), rule);
        }
    }

private:
    bool bottomRule_;
};

// The 1 x 7 divider between a count and its word.
QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedSize(1, 7);
    // A plain QWidget does not fill itself with a palette colour set on it; this flag makes it
    // paint the Window colour set below.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(colors::kSeparator));
    line->setPalette(palette);
    return line;
}

} // namespace

namespace game_detail {

InnerAvatar::InnerAvatar(const std::shared_ptr<User>& owner, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("InnerAvatar"));
    setFixedSize(56, 56);
    setCursor(Qt::PointingHandCursor);
    // The owner must not be null. Until the picture is delivered, the circle is painted with a
    // null image, and update() then repaints it.
    avatar_picture::load(this, QString::fromStdString(owner->avatar()), [this](const QImage& picture) {
        picture_ = picture;
        update();
    });
}

void InnerAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The ring's pen is 2 wide and centred on the circle, so a circle from 1 to 55 puts the ring's
    // outer edge at 0 and 56, exactly the widget's size.
    const QRectF circle(1, 1, 54, 54);
    avatar_picture::paintInCircle(painter, circle, picture_, true);
    painter.setPen(QPen(QColor::fromRgba(colors::kAvatarRing), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);
}

void InnerAvatar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        // The callback switches the page, which may destroy this avatar and onTap_ with it. The
        // local copy keeps the running function alive until it returns.
        const std::function<void()> callback = onTap_;
        callback();
    }
}

} // namespace game_detail

// Neither the owner nor the game may be null, as both are read while the card is built. Later
// changes to them do not reach the labels.
InnerProfileView::InnerProfileView(MainPageStore& store, GameDetailContext context,
                                   std::shared_ptr<User> owner, Wemble::UserStateType presence,
                                   std::shared_ptr<Game> game, QWidget* parent)
    : QWidget(parent), store_(store), context_(std::move(context)), owner_(std::move(owner)),
      presence_(presence), game_(std::move(game)), draft_(game_->status() == "DRAFT") {
    setObjectName(QStringLiteral("InnerProfileView"));
    setFixedWidth(static_cast<int>(kWidth));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 53, 0, 0);
    column->setSpacing(0);
    column->addWidget(new game_detail::InnerAvatar(
                          owner_, [this] { openProfile(); }, this),
                      0, Qt::AlignLeft);
    column->addSpacing(12);
    // Created empty because the place of the cut depends on the label's own font, which is known
    // only once the label exists.
    auto* name = page_states::plainLabel(QString(), {18, 600, colors::kWhite}, this);
    name->setObjectName(QStringLiteral("OwnerName"));
    // A name wider than the column ends in an ellipsis rather than a cut glyph.
    name->setText(elided_text::elideRight(QString::fromStdString(owner_->nickname()), name->font(), kWidth));
    column->addWidget(name);
    column->addSpacing(30);
    // A draft has a single rule where a published game has the band with its counts.
    column->addWidget(draft_ ? new RuledBox(0.5, false, this) : countsBand());
    column->addSpacing(13);
    const QString updated = lastUpdated(*game_);
    // When the game carries no time, the words stay with nothing after them.
    auto* date = page_states::plainLabel("Last Updated: " + updated, text_styles::kNote, this);
    date->setObjectName(QStringLiteral("LastUpdated"));
    column->addWidget(date);
    column->addSpacing(153);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Beside the share button the row takes 185 + 20 + 40 = 245 of the 260 pixels; a draft's
    // button has the full width to itself.
    play_ = new ConfirmButton(
        draft_ ? 260 : 185, 40, 50, true, QStringLiteral("Play"),
        [this] { spawn(play(), QStringLiteral("InnerProfileView.play")); }, text_styles::kConfirmLabel, this);
    row->addWidget(play_);
    if (!draft_) {
        row->addSpacing(20);
        auto* icon = new ShareIcon;
        icon->setFixedSize(40, 40);
        auto* shareButton = new MouseEventListener(
            icon, [this] { share(); }, this);
        shareButton->setObjectName(QStringLiteral("ShareButton"));
        shareButton->setFixedSize(40, 40);
        row->addWidget(shareButton);
    }
    row->addStretch();
    column->addLayout(row);
    column->addStretch();
}

// The stretches at both ends centre the two counts as one group, 50 pixels apart. Longer numbers
// use up the stretches before anything else has to give way.
QWidget* InnerProfileView::countsBand() {
    auto* band = new RuledBox(101, true, this);
    band->setObjectName(QStringLiteral("CountsBand"));
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch();
    const auto addCount = [&](double count, const QString& word, const QString& objectName) {
        auto* number = page_states::plainLabel(getNumberText(count), {16, 500, colors::kWhite}, band);
        number->setObjectName(objectName);
        row->addWidget(number, 0, Qt::AlignVCenter);
        row->addSpacing(8);
        row->addWidget(divider(band), 0, Qt::AlignVCenter);
        row->addSpacing(8);
        row->addWidget(page_states::plainLabel(word, text_styles::kLabel, band), 0, Qt::AlignVCenter);
    };
    addCount(game_->viewcount(), QStringLiteral("Visits"), QStringLiteral("ViewCount"));
    row->addSpacing(50);
    addCount(game_->playercount(), QStringLiteral("Online"), QStringLiteral("PlayerCount"));
    row->addStretch();
    return band;
}

QString InnerProfileView::getNumberText(double count) { return number_text::countText(count); }

// The path begins with a slash, so webSite is joined correctly when it does not end in one.
QString InnerProfileView::shareLink() const {
    return context_.webSite + "/app/spaces/" + QString::fromStdString(game_->id());
}

QCoro::Task<void> InnerProfileView::play() {
    // The flag is tested and set with no wait in between, so a second press cannot slip past it. A
    // press during a start is dropped without a message.
    if (busy_) {
        co_return;
    }
    busy_ = true;
    const bool running = observable::untracked([this] { return store_.launcherRunning.get(); });
    if (running) {
        Toast::toast(this, QStringLiteral("Launcher is running."), NotificationType::warning, 190);
        // This exit has to clear the flag as well, or Play would do nothing for the rest of the
        // card's life.
        busy_ = false;
        co_return;
    }
    // The game player is started, and the window minimised, even when the page is left meanwhile.
    QPointer<InnerProfileView> self(this);
    QCoro::Task<bool> starting = program_starts::openLauncher(
        store_, window(), QString::fromStdString(game_->id()), draft_, context_.minimize, this);
    co_await std::move(starting);
    // The card may have been deleted during the wait, so the flag is reached through the guarded
    // pointer. After the wait nothing else of the card is used.
    if (self) {
        self->busy_ = false;
    }
}

void InnerProfileView::share() {
    QApplication::clipboard()->setText(shareLink());
    Toast::toast(this, QStringLiteral("Link copied to clipboard."), NotificationType::success, 218);
}

// The entry carries the owner and presence the card was built with; nothing is fetched here, so
// the presence can be older than the moment of the tap.
void InnerProfileView::openProfile() {
    auto entry = std::make_shared<PageData>();
    entry->page = PageEnum::otherProfile;
    entry->userStateType = presence_;
    entry->user = owner_;
    // Stays last because the switch may remove this card, and no member is read after it.
    store_.switchToPage(entry);
}
