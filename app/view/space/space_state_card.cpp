/*
 * Builds one row of a space's version list and runs its buttons. The status text becomes a
 * SpaceStatus once, in the constructor, and that value picks the time label, the rejection hint
 * and the buttons. Presses that change the version go on to version_actions with the card's data,
 * while editing, copying a link and sharing start here. The store's publishing flag swaps the
 * draft's Publish button for a busy one. The rejection tooltip is inserted into the navigator
 * rather than the row, so the hint has to take it down itself.
 */
#include "app/view/space/space_state_card.h"

#include "app/global/store/global_store.h"
#include "app/styles/colored_icons.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/configuration.h"
#include "app/utils/date_utils.h"
#include "app/utils/salt.h"
#include "app/utils/spawn.h"
#include "app/view/explore/page_states.h"
#include "app/view/main_view/program_starts.h"
#include "app/view/main_view/widgets/alerts.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/space/space_dialogs.h"
#include "app/view/space/version_links.h"
#include "app/view/space/version_thumbnail.h"
#include "app/widgets/colored_icon.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

// Seconds and nanoseconds are joined into milliseconds and anything finer is dropped: 2 s and
// 500,999,999 ns give 2000 + 500 = 2500.
QDateTime timeOf(const google::protobuf::Timestamp& time) {
    return QDateTime::fromMSecsSinceEpoch(time.seconds() * 1000 + time.nanos() / 1'000'000);
}

// Protobuf returns a message with both fields zero for a time that was never set. A real time at
// exactly the start of 1970 would count as unset too.
bool isSet(const google::protobuf::Timestamp& time) { return time.seconds() != 0 || time.nanos() != 0; }

// The version's update time. A draft never edited was last edited when it was made; a time of
// publishing, removal or rejection is the update time alone. No time shows nothing (rather than
// the start of 1970).
QString versionTime(const Game& game, SpaceStatus status) {
    // Both choices are fields of game, so the reference holds as long as the caller's game does. A
    // published version without an update time keeps the empty field and yields an empty string
    // below.
    const google::protobuf::Timestamp& time =
        isSet(game.updatedtime()) || status != SpaceStatus::Draft ? game.updatedtime() : game.createdtime();
    return isSet(time) ? date_utils::dateTimeToUtcFormat(timeOf(time)) : QString();
}

// With no default case, a compiler can warn when a status is added without a label. Rejected
// leaves the switch for the return after it, so every path has a value.
QString timeLabel(SpaceStatus status) {
    switch (status) {
    case SpaceStatus::Published: return QStringLiteral("Publish time:");
    case SpaceStatus::Draft: return QStringLiteral("Last Edit time:");
    case SpaceStatus::Deprecate: return QStringLiteral("Removed time:");
    case SpaceStatus::Rejected: break;
    }
    return QStringLiteral("Rejected time:");
}

QString currentUserId() {
    return observable::untracked([] {
        const auto user = app::globalStore().currentUser.get();
        return user ? QString::fromStdString(user->id()) : QString();
    });
}

// The tooltip's face: the dialogs' panel with the reason from its top left corner.
class TooltipFace : public QWidget {
public:
    TooltipFace(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
        setFixedSize(280, 78);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintAlertPanel(painter, *this);
        painter.setFont(rubikFont(14, 400));
        painter.setPen(QColor(colors::kWhite));
        painter.drawText(QRect(12, 8, 280 - 24, 78 - 16), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                         text_);
    }

private:
    QString text_;
};

} // namespace

SpaceStatus spaceStatus(const std::string& status) {
    if (status == "DRAFT") {
        return SpaceStatus::Draft;
    }
    if (status == "PUBLISHED") {
        return SpaceStatus::Published;
    }
    if (status == "DEPRECATED") {
        return SpaceStatus::Deprecate;
    }
    return SpaceStatus::Rejected;
}

QString toString(SpaceStatus status) {
    switch (status) {
    case SpaceStatus::Draft: return QStringLiteral("SpaceStatus.Draft");
    case SpaceStatus::Published: return QStringLiteral("SpaceStatus.Published");
    case SpaceStatus::Deprecate: return QStringLiteral("SpaceStatus.Deprecate");
    case SpaceStatus::Rejected: break;
    }
    return QStringLiteral("SpaceStatus.Rejected");
}

RejectedHint::RejectedHint(GamePtr game, QWidget* parent) : QWidget(parent), game_(std::move(game)) {
    setObjectName(QStringLiteral("RejectedHint"));
    setFixedSize(17, 17);
    auto* icon = new ColoredIcon(17, 1.5, ColoredIcons::reject_hint(), this);
    icon->setGeometry(0, 0, 17, 17);
    // The icon covers the whole hint, so it lets the mouse through and leaves the hint as the
    // widget under the pointer.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
}

RejectedHint::~RejectedHint() { removeTooltip(); }

void RejectedHint::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    showTooltip();
}

void RejectedHint::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    removeTooltip();
}

// A hint can be hidden with the pointer still over it; its tooltip is not a child and would
// otherwise stay on screen.
void RejectedHint::hideEvent(QHideEvent* event) {
    removeTooltip();
    QWidget::hideEvent(event);
}

// Opens at most one tooltip. tooltip_ is a QPointer that turns null when the entry is deleted,
// whoever deletes it, so a later hover can open a new one. A hint outside a navigator shows
// nothing.
void RejectedHint::showTooltip() {
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr || tooltip_ != nullptr) {
        return;
    }
    const QPointer<RejectedHint> self(this);
    auto* entry = new PlacedEntry([self, navigator](QSize) {
        // The place may be asked for after the hint is gone, so the hint is held weakly. A hint at
        // (100, 200) puts the tooltip at (160, 200); without the hint it goes to (-940, -1000),
        // out of sight.
        const QPoint at = self ? self->mapTo(navigator, QPoint(0, 0)) : QPoint(-1000, -1000);
        return QRect(at + QPoint(60, 0), QSize(280, 78));
    });
    entry->setObjectName(QStringLiteral("RejectedTooltip"));
    entry->setAttribute(Qt::WA_TransparentForMouseEvents);
    new TooltipFace(QString::fromStdString(game_->rejectedreason()), entry);
    tooltip_ = entry;
    navigator->insert(entry);
}

// Deleting a null pointer does nothing, so leave, hide and the destructor may call this one after
// the other.
void RejectedHint::removeTooltip() { delete tooltip_; }

// status_ is read from data_, not from the moved-from parameter, and relies on data_ being
// declared before it in the class, since members are initialised in that order.
SpaceStateCard::SpaceStateCard(MainPageStore& store, double width, double height, VersionCardData data,
                               QString webSite, QWidget* parent)
    : QWidget(parent), store_(store), data_(std::move(data)), webSite_(std::move(webSite)),
      status_(spaceStatus(data_.game->status())) {
    setObjectName(QStringLiteral("SpaceStateCard"));
    setFixedSize(qRound(width), qRound(height));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new VersionThumbnail(*data_.game, status_, this));
    row->addSpacing(20);
    row->addWidget(page_states::plainLabel(timeLabel(status_), text_styles::kNote, this));
    row->addSpacing(6);
    auto* time = page_states::plainLabel(versionTime(*data_.game, status_), {14, 400, colors::kWhite}, this);
    time->setObjectName(QStringLiteral("VersionTime"));
    row->addWidget(time);
    if (status_ == SpaceStatus::Rejected) {
        row->addSpacing(8);
        row->addWidget(new RejectedHint(data_.game, this));
    }
    // The stretch pushes the buttons to the right edge. It also absorbs the 18 pixels of the hover
    // icon as that comes and goes, so the buttons after the icon keep their places.
    row->addStretch(1);
    buildButtons(row);
}

QString SpaceStateCard::firstSceneName(const Game& game) {
    return game.scenes_size() > 0 ? QString::fromStdString(game.scenes(0).name()) : QString();
}

void SpaceStateCard::buildButtons(QHBoxLayout* row) {
    switch (status_) {
    case SpaceStatus::Draft: {
        hoverIcon_ = new IconWidget(
            VectorIcons::delete_game(), [this] { version_actions::deleteDraft(this, store_, data_); }, 18, {},
            {}, this);
        hoverIcon_->setObjectName(QStringLiteral("DeleteDraft"));
        row->addWidget(hoverIcon_);
        row->addSpacing(43);
        // The slot holds the publish control's place in the row: showPublishControl swaps 120 x 40
        // controls inside it without touching the layout, so the neighbours do not move.
        publishSlot_ = new QWidget(this);
        publishSlot_->setFixedSize(120, 40);
        row->addWidget(publishSlot_);
        observable::observe(
            publishSlot_, [this] { return store_.publishing.get(); },
            [this](bool busy) { showPublishControl(busy); }, QStringLiteral("SpaceStateCard.publishing"));
        row->addSpacing(8);
        // Inside the lambda the plain name edit would mean this local button, so this-> is needed
        // to reach the coroutine of the same name.
        auto* edit = new ConfirmButton(
            120, 40, 99, true, QStringLiteral("Edit"),
            [this] { spawn(this->edit(), QStringLiteral("edit")); }, text_styles::kConfirmLabelBlack, this);
        edit->setObjectName(QStringLiteral("Edit"));
        row->addWidget(edit);
        if (salt::showGameCopyLinkButton()) {
            row->addSpacing(16);
            auto* copy = new CancelButton(
                75, 40, 99, true, QStringLiteral("Copy"),
                [this] { spawn(copyLink(), QStringLiteral("copyLink")); }, text_styles::kCancelLabel, this);
            copy->setObjectName(QStringLiteral("Copy"));
            row->addWidget(copy);
        }
        row->addSpacing(13);
        row->addWidget(shareButton([this] {
            if (const auto& show = view::spaceDialogs().showShareDraft) {
                show(this, data_.game);
            }
        }));
        row->addSpacing(16);
        break;
    }
    case SpaceStatus::Published:
        hoverIcon_ = new IconWidget(
            VectorIcons::remove(), [this] { version_actions::removePublished(this, store_, data_); }, 18, {},
            {}, this);
        hoverIcon_->setObjectName(QStringLiteral("RemovePublished"));
        row->addWidget(hoverIcon_);
        row->addSpacing(118);
        row->addWidget(backupButton());
        row->addSpacing(13);
        row->addWidget(shareButton([this] { sharePublished(); }));
        row->addSpacing(16);
        break;
    case SpaceStatus::Deprecate:
    case SpaceStatus::Rejected:
        row->addWidget(backupButton());
        row->addSpacing(16);
        break;
    }
    // Removed and rejected versions have no such icon, so the pointer can still be null. The icon
    // starts hidden because setHovered shows it once the pointer enters the card.
    if (hoverIcon_ != nullptr) {
        hoverIcon_->setFixedSize(18, 18);
        hoverIcon_->hide();
    }
}

QWidget* SpaceStateCard::backupButton() {
    auto* button = new CancelButton(
        173, 40, 99, true, QStringLiteral("Backup to draft"),
        [this] { version_actions::backupToDraft(this, store_, data_); }, text_styles::kCancelLabel, this);
    button->setObjectName(QStringLiteral("BackupToDraft"));
    return button;
}

// The caller's onTap makes the difference between the two share buttons: a draft opens a dialog, a
// published version copies its link.
QWidget* SpaceStateCard::shareButton(std::function<void()> onTap) {
    // The share face takes no clicks itself; its holder does.
    auto* holder = new HoverControl(std::move(onTap), this);
    holder->setObjectName(QStringLiteral("Share"));
    holder->setFixedSize(40, 40);
    new ShareIcon(holder);
    return holder;
}

void SpaceStateCard::showPublishControl(bool busy) {
    // Later: the old control may be the Publish button whose click is being handled.
    for (QWidget* old : publishSlot_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The old control lives on until the event loop deletes it, so it is hidden at once and
        // loses its name; a search for Publish then finds only the new button.
        old->hide();
        old->setObjectName(QString());
        old->deleteLater();
    }
    QWidget* control = nullptr;
    if (busy) {
        control = new ExecutingButton(120, 40, publishSlot_);
    } else {
        control = new CancelButton(
            120, 40, 99, true, QStringLiteral("Publish"),
            [this] { version_actions::publish(this, store_, data_); }, text_styles::kCancelLabel,
            publishSlot_);
        control->setObjectName(QStringLiteral("Publish"));
    }
    // Qt does not show a child added to a parent that is already visible, so the new control must
    // be shown by hand.
    control->show();
}

// Nothing touches the card after the await, so unlike copyLink this needs no check that it still
// exists. The analytics event is sent only when Studio is not already running.
QCoro::Task<> SpaceStateCard::edit() {
    if (observable::untracked([this] { return store_.studioRunning.get(); })) {
        Toast::toast(this, QStringLiteral("Studio is running."), NotificationType::warning, 175);
        co_return;
    }
    GAEvent()
        .custom(QStringLiteral("edit_space_version"), {{QStringLiteral("user_id"), currentUserId()}})
        .send();
    QCoro::Task<StudioLaunch> starting =
        program_starts::openStudio(store_, window(), QString::fromStdString(data_.game->id()),
                                   firstSceneName(*data_.game), QString(), this);
    co_await std::move(starting);
}

// The arguments are gathered before the first wait, while the card exists. A reload may delete the
// card during the wait, so self is tested before any member is used again. An empty link means
// failure and must not overwrite the clipboard.
QCoro::Task<> SpaceStateCard::copyLink() {
    const QPointer<SpaceStateCard> self(this);
    const Configuration& configuration = Configuration::instance();
    const QString link = co_await space_state_card::generateUrl(
        QString::fromStdString(data_.game->id()), currentUserId(), configuration.region(),
        configuration.environment(), firstSceneName(*data_.game));
    if (!self) {
        co_return;
    }
    if (link.isEmpty()) {
        Toast::toast(this, QStringLiteral("Copy failed. Please try again."), NotificationType::warning, 250);
        co_return;
    }
    QGuiApplication::clipboard()->setText(link);
    Toast::toast(this, QStringLiteral("Copy Success!"), NotificationType::success, 160);
}

void SpaceStateCard::sharePublished() {
    QGuiApplication::clipboard()->setText(
        space_state_card::publishedLink(webSite_, QString::fromStdString(data_.game->id())));
    Toast::toast(this, QStringLiteral("Link copied to clipboard."), NotificationType::success, 218);
}

// paintEvent reads hovered_, so the flag alone changes nothing on screen until update() asks for a
// repaint.
void SpaceStateCard::setHovered(bool hovered) {
    hovered_ = hovered;
    if (hoverIcon_ != nullptr) {
        hoverIcon_->setVisible(hovered);
    }
    update();
}

// Moving onto one of the card's buttons sends the card no leave event in Qt, so the row stays lit
// and its icon stays usable.
void SpaceStateCard::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovered(true);
}

void SpaceStateCard::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovered(false);
}

// Without hover nothing is drawn and the page behind shows through. The fill lies below the
// buttons and labels, as Qt paints children after their parent.
void SpaceStateCard::paintEvent(QPaintEvent*) {
    if (!hovered_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath face;
    face.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(face, QColor::fromRgba(colors::kStateCardFill));
}
