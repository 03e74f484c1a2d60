/*
 * Shows a user's profile as one scrolling page: header, about text, a heading that can stay pinned
 * at the top, and a grid of the user's games. The constructor settles whose page it is, and a
 * resize to a new window width makes rebuild lay everything out from top to bottom, each block
 * starting where the one above ended. GridCards then asks makeCard for cards as they are needed.
 * Scrolling drives the PinnedHeader, and the heading takes its look from the shrink offset cell
 * that it shares with the header's delegate.
 */
#include "app/view/profile/profile_card.h"

#include "app/global/store/global_store.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/styles/colored_icons.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/styles/icon_painting.h"
#include "app/view/avatar/profile_show_view.h"
#include "app/view/explore/explore_card.h"
#include "app/view/explore/explore_grid.h"
#include "app/view/explore/explore_view.h"
#include "app/view/explore/grid_cards.h"
#include "app/view/explore/page_states.h"
#include "app/view/main_view/widgets/scrolling.h"
#include "app/view/profile/profile_layout.h"
#include "app/widgets/elided_text.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {
constexpr double kTopGap = 40;
constexpr double kHeaderHeight = 120;
constexpr int kNamesGap = 29;
constexpr double kAboutGap = 45;
// Shared left edge of the about block, the heading while it is not pinned, and the first column of
// cards.
constexpr double kAboutLeft = 80;
// The gap between columns as well as between rows.
constexpr double kCardGap = 20;

// An about text the editor makes (200 characters at most) shows whole in this many lines; a
// longer one from the service ends in an ellipsis, and only a prefix of it is laid out.
constexpr int kAboutMaxLines = 200;

// The "@username" chip: 23 high, inset 3, a faint rounded fill. A user name of any length keeps
// to one line of `width`, ending in an ellipsis; only a prefix of it is decoded and laid out.
class UsernameChip : public QWidget {
public:
    UsernameChip(const std::string& username, int width, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("UsernameChip"));
        constexpr int inset = 3;
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(inset, inset, inset, inset);
        auto* text = page_states::plainLabel(QString(), {14, 400, colors::kTextSoft}, this);
        // The label is made empty first because its font is needed to measure the text. The insets
        // come off both sides: a chip allowed 200 leaves 194 for the name.
        text->setText(elided_text::elideRight(QStringLiteral("@") + elided_text::decodedLead(username),
                                              text->font(), width - 2 * inset));
        text->setObjectName(QStringLiteral("username"));
        row->addWidget(text);
        setFixedHeight(23);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(shape, QColor::fromRgba(colors::kControlFill));
    }
};

// Reads the chat store's cell for the user's own page, so an observer that calls this runs again
// when the presence changes. For others a missing entry counts as offline.
Wemble::UserStateType shownPresence(bool own, WembleStore& wemble, const PageDataPtr& entry) {
    if (own) {
        return wemble.userStateType.get();
    }
    return entry ? entry->userStateType : Wemble::UserStateTypeOffLine;
}

} // namespace

EditProfileButton::EditProfileButton(std::function<void()> onTap, QWidget* parent)
    : HoverControl(std::move(onTap), parent) {
    setObjectName(QStringLiteral("EditProfileButton"));
    // Takes effect at once, so buildHeader can subtract the button's width before any layout has
    // run.
    setFixedSize(160, 40);
}

void EditProfileButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath face;
    // The radius is half the height of 40, which makes the ends full half circles.
    face.addRoundedRect(QRectF(rect()), 20, 20);
    painter.fillPath(face, QColor::fromRgba(hovered() ? colors::kControlFillHovered : colors::kControlFill));
    constexpr double iconLeft = 23.5;
    constexpr double iconSize = 13;
    // The shift is only for the icon; restored afterwards, so that the text is placed in the
    // button's own coordinates.
    painter.save();
    painter.translate(iconLeft, (height() - iconSize) / 2);
    icon_painting::paintColored(painter, ColoredIcons::edit_profile(), iconSize, 1.5);
    painter.restore();
    painter.setPen(QColor::fromRgba(colors::kBrandYellow));
    painter.setFont(rubikFont(16, 700));
    // The text starts at 23.5 + 13 + 4 = 40.5. The area reaches past the right edge, which does
    // not matter as the text is aligned left.
    const QRectF textArea(iconLeft + iconSize + 4, 0, width(), height());
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Edit Profile"));
}

MakingHeading::MakingHeading(int games, observable::Cell<double>& shrinkOffset, std::function<void()> toTop,
                             QWidget* parent)
    : QWidget(parent), games_(games), toTop_(std::move(toTop)) {
    setObjectName(QStringLiteral("MakingHeading"));
    setFixedHeight(static_cast<int>(ProfileShowView::kHeadingExtent));
    observable::observe(
        this, [&shrinkOffset] { return shrinkOffset.get(); }, [this](double offset) { show(offset); },
        QStringLiteral("MakingHeading"));
}

void MakingHeading::show(double shrinkOffset) {
    // Offsets up to and including 1 keep the normal look; 1.5 gives the pinned one.
    const bool pinnedLook = shrinkOffset > 1;
    // The face is rebuilt only when the look changes, not at each scroll step. The null test lets
    // the first call through, when there is no face to keep yet.
    if (face_ != nullptr && pinnedLook == pinnedLook_) {
        return;
    }
    pinnedLook_ = pinnedLook;
    delete face_;
    face_ = new QWidget(this);
    face_->setGeometry(rect());
    auto* row = new QHBoxLayout(face_);
    row->setSpacing(0);
    const QString text = profile_layout::makingHeading(games_);
    if (pinnedLook) {
        // Pinned, the text starts at 40 + 32 + 26 = 98, behind a back button that scrolls to the
        // top; otherwise it starts at 80 without a button.
        row->setContentsMargins(40, 0, 0, 0);
        row->addWidget(new BackWidget(32, 32, toTop_, face_), 0, Qt::AlignVCenter);
        row->addSpacing(26);
        row->addWidget(page_states::plainLabel(text, {20, 500, colors::kWhite}, face_), 0, Qt::AlignVCenter);
    } else {
        row->setContentsMargins(static_cast<int>(kAboutLeft), 0, 0, 0);
        row->addWidget(page_states::plainLabel(text, text_styles::kSectionHeading, face_), 0,
                       Qt::AlignVCenter);
    }
    row->addStretch();
    // A child added to a visible parent stays hidden until it is shown.
    face_->show();
    // The background in paintEvent depends on the look too, so the heading itself must be
    // repainted.
    update();
}

void MakingHeading::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (face_ != nullptr) {
        // The face is in no layout and has to follow by hand. rebuild sets the heading's width
        // only after the constructor, so a face made earlier would otherwise keep the old width.
        face_->setGeometry(rect());
    }
}

void MakingHeading::paintEvent(QPaintEvent*) {
    // Painted only when pinned, since cards then pass underneath; at its normal place the page
    // shows through.
    if (pinnedLook_) {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(colors::kBackgroundDark));
    }
}

ProfileShowView::ProfileShowView(std::function<void()> onEdit, GameList games, MainPageStore& store,
                                 WembleStore& wemble, QWidget* parent)
    : QScrollArea(parent), onEdit_(std::move(onEdit)), games_(std::move(games)), store_(store),
      wemble_(wemble) {
    setObjectName(QStringLiteral("ProfileShowView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("background: transparent;"));
    const PageDataPtr entry = store_.pageData();
    // An empty User stands in when the page has no entry or no user, so user_ is never null and
    // the rest of the view reads it without a test.
    user_ = entry && entry->user ? entry->user : std::make_shared<User>();
    // Read once without subscribing: whether this is the user's own page stays fixed for the life
    // of the view. With nobody signed in it is not.
    const std::shared_ptr<User> current =
        observable::untracked([] { return app::globalStore().currentUser.get(); });
    own_ = current && current->id() == user_->id();
    // The scroll area owns this widget. rebuild empties and refills it but never replaces it.
    setWidget(new QWidget);
    widget()->setStyleSheet(QStringLiteral("background: transparent;"));
    cards_ = new GridCards(*this, [this](int index, QWidget* content) { return makeCard(index, content); });
    // A user's own list leaves the creator out: it is the user shown. A card shows one line of
    // the name, for which the beginning that an elision reads is enough, whatever its length.
    const std::string& creator = user_->nickname().empty() ? user_->username() : user_->nickname();
    // Turned back into UTF-8, because makeCard writes it into a protobuf string field.
    creatorLead_ = elided_text::decodedLead(creator).toStdString();
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // There is no pinned header before the first rebuild, nor while one is tearing down the
        // old page, and the bar's value can change then.
        if (pinned_) {
            pinned_->scrolledTo(value);
        }
    });
}

double ProfileShowView::shrinkOffset() const {
    return observable::untracked([this] { return shrinkOffset_.get(); });
}

void ProfileShowView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // The layout depends on the window's width alone. A change of height keeps the page, which
    // matters because rebuild also scrolls back to the top.
    if (window()->width() != builtForWidth_) {
        rebuild();
    }
}

void ProfileShowView::wheelEvent(QWheelEvent* event) {
    // Accepted in every case, so that a wheel turn at the end of the page does not go on to a
    // parent.
    event->accept();
    scrolling::scrollBy(*this, *event);
}

QWidget* ProfileShowView::buildHeader(QWidget* content, double contentWidth) {
    auto* block = new QWidget(content);
    block->setObjectName(QStringLiteral("ProfileHeader"));
    block->setFixedSize(static_cast<int>(contentWidth), static_cast<int>(kHeaderHeight));
    auto* row = new QHBoxLayout(block);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* avatar = new InnerAvatar(*user_, block);
    row->addWidget(avatar);
    row->addSpacing(kNamesGap);
    // Made early because the names need its width, but added to the row last, behind the stretch
    // that pushes it to the right end. On another user's page there is no button.
    auto* edit = own_ ? new EditProfileButton(onEdit_, block) : nullptr;

    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    names->addStretch();
    // A nickname of any length keeps to one line between the avatar and the button, ending in an
    // ellipsis; only a prefix of it is decoded and laid out. So does the user name.
    const int namesWidth =
        static_cast<int>(contentWidth) - avatar->width() - kNamesGap - (edit ? edit->width() : 0);
    auto* nickname = page_states::plainLabel(QString(), {20, 600, colors::kWhite}, block);
    nickname->setText(
        elided_text::elideRight(elided_text::decodedLead(user_->nickname()), nickname->font(), namesWidth));
    nickname->setObjectName(QStringLiteral("nickname"));
    names->addWidget(nickname, 0, Qt::AlignLeft);
    names->addSpacing(12);
    names->addWidget(new UsernameChip(user_->username(), namesWidth, block), 0, Qt::AlignLeft);
    names->addSpacing(12);
    auto* presence = new QWidget(block);
    presence->setObjectName(QStringLiteral("presence"));
    auto* presenceRow = new QHBoxLayout(presence);
    presenceRow->setContentsMargins(0, 0, 0, 0);
    names->addWidget(presence, 0, Qt::AlignLeft);
    names->addStretch();
    row->addLayout(names);
    row->addStretch();
    // The own presence follows the chat store; another user's is what the opener knew.
    observable::observe(
        presence, [this] { return shownPresence(own_, wemble_, store_.pageData()); },
        [presence, presenceRow](Wemble::UserStateType type) {
            // Removes the old status before the new one is added, so only one shows at a time.
            // Deleting a widget also takes it out of its layout.
            qDeleteAll(presence->findChildren<StatusWidget*>(QString(), Qt::FindDirectChildrenOnly));
            presenceRow->addWidget(new StatusWidget(type, presence));
        },
        QStringLiteral("ProfileShowView.presence"));
    if (edit != nullptr) {
        row->addWidget(edit, 0, Qt::AlignVCenter);
    }
    return block;
}

void ProfileShowView::rebuild() {
    builtForWidth_ = window()->width();
    const profile_layout::Cards layout = profile_layout::cards(builtForWidth_);
    perRow_ = layout.perRow;
    // Torn down in the reverse order of construction: the pinned header refers to the delegate,
    // and the delegate to the heading deleted below.
    pinned_.reset();
    delegate_.reset();
    // The cards are children of the content, so GridCards lets go of them before the content's
    // remaining children are deleted.
    cards_->clear();
    QWidget* content = widget();
    // Only direct children are listed, because each deletes its own descendants; a full search
    // would delete those twice.
    qDeleteAll(content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    // The old heading has just been deleted, and makeCard tests this pointer before it raises the
    // heading.
    heading_ = nullptr;
    // Reset before the new heading is made, so that it starts with the normal look.
    shrinkOffset_.set(0.0);

    auto* back = new BackWidget(
        32, 32, [this] { store_.back(); }, content);
    back->setObjectName(QStringLiteral("BackWidget"));
    back->move(31, static_cast<int>(kTopGap) + 5);
    // Starts behind the back button: its left edge 31, its width 32 and a gap of 20 make 83.
    buildHeader(content, layout.contentWidth)->move(31 + 32 + 20, static_cast<int>(kTopGap));

    // From here y is the top edge of the next block. It starts at 40 + 120 + 45 = 205; the title
    // takes qRound(18.67) = 19 and a gap of 15, so the about text begins at 239.
    double y = kTopGap + kHeaderHeight + kAboutGap;
    auto* aboutTitle =
        page_states::plainLabel(QStringLiteral("ABOUT"), text_styles::kSectionHeading, content);
    aboutTitle->setFixedHeight(qRound(16 * 1.1667));
    aboutTitle->move(static_cast<int>(kAboutLeft), static_cast<int>(y));
    y += aboutTitle->height() + 15;
    auto* about = page_states::plainLabel(QString(), text_styles::kBody, content);
    about->setObjectName(QStringLiteral("about"));
    // The lines the user broke stay broken.
    const QString aboutText = profile_layout::aboutText(elided_text::decodedLead(user_->description()));
    about->setText(elided_text::wrapLines(aboutText, about->font(), static_cast<int>(layout.contentWidth),
                                          kAboutMaxLines)
                       .join(QLatin1Char('\n')));
    about->setFixedWidth(static_cast<int>(layout.contentWidth));
    // The lines were broken above for this width, so the size hint already gives the final height.
    // The blocks below need it now, before any layout runs.
    about->setFixedHeight(about->sizeHint().height());
    about->move(static_cast<int>(kAboutLeft), static_cast<int>(y));
    y += about->height() + 40;

    // Kept as the heading's place in the page, from which the pinned header works. An about text
    // 20 high puts it at 239 + 20 + 40 = 299.
    headingTop_ = y;
    y += kHeadingExtent;
    const int rows = profile_layout::rows(static_cast<int>(games_.size()), layout.perRow);
    const double cardHeight = layout.imageHeight + explore_grid::kNameBarHeight;
    cardWidth_ = layout.cardWidth;
    imageHeight_ = layout.imageHeight;
    // Taken before y moves past the rows, so top is the upper edge of the first row. The steps run
    // from one card's edge to the next and include the gap: cards 200 high give a row step of 220.
    const GridCards::Geometry cards{.count = static_cast<int>(games_.size()),
                                    .firstSlot = 0,
                                    .columns = layout.perRow,
                                    .left = kAboutLeft,
                                    .columnStep = layout.cardWidth + kCardGap,
                                    .top = y,
                                    .rowStep = cardHeight + kCardGap};
    // There is one gap fewer than there are rows: two rows of 200 take 400 + 20 = 420. Without the
    // test an empty list would subtract a gap and shorten the page by 20.
    if (rows > 0) {
        y += rows * cardHeight + (rows - 1) * kCardGap;
    }
    y += 40;

    // Made last so it lies over the cards that scroll under it.
    heading_ = new MakingHeading(
        static_cast<int>(games_.size()), shrinkOffset_, [this] { verticalScrollBar()->setValue(0); },
        content);
    heading_->setFixedWidth(static_cast<int>(layout.displayWidth));
    heading_->move(0, static_cast<int>(headingTop_));
    // Gets the same cell that the heading watches, and the same extent that was added to y for it.
    delegate_ =
        std::make_unique<SliverPersistentHeaderChildDelegate>(heading_, kHeadingExtent, shrinkOffset_);
    pinned_ = std::make_unique<PinnedHeader>(*delegate_, headingTop_);

    // Sets the scroll range. Rounded up, so that a fractional height does not cut off the last
    // pixel row.
    content->setFixedSize(static_cast<int>(layout.displayWidth), qCeil(y));
    for (QWidget* child : content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->show();
    }
    verticalScrollBar()->setValue(0);
    // Comes after the card sizes and the heading are set, because makeCard uses them, and after
    // the scroll to the top.
    cards_->reset(cards);
    // Called directly because the scroll bar sends no valueChanged when it was already at 0, and
    // the new header would then miss its first position.
    pinned_->scrolledTo(verticalScrollBar()->value());
}

QWidget* ProfileShowView::makeCard(int index, QWidget* content) {
    const GamePtr game = games_.at(index);
    GamePtr shown = game;
    if (game->creatorname().empty()) {
        // Works on a copy, as the Game is shared with the list. A tap still opens the original,
        // with its creator name left empty.
        shown = std::make_shared<Game>(*game);
        shown->set_creatorname(creatorLead_);
    }
    auto* card = new ExploreCard(
        shown, cardWidth_, imageHeight_, explore_grid::kNameBarHeight,
        [this, game] { openSpaceDetail(store_, game); }, content);
    // Cards come and go as the page scrolls; the heading stays over those that pass under it.
    if (heading_ != nullptr) {
        heading_->raise();
    }
    return card;
}
