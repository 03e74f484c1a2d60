/*
 * Takes the detail page from loading to browsing. GameDetailView fetches the detail in a coroutine
 * and swaps one body widget between the spinner, the reload view and the loaded page. The loaded
 * page keeps its back button and creator card, but replaces the header and carousel whenever the
 * index or the window size changes, because the carousel takes both at construction. Clicks in the
 * carousel return as callbacks that set the index and rebuild.
 */
#include "app/view/game_detail/game_detail_view.h"

#include "app/global/store/global_store.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/spawn.h"
#include "app/view/explore/explore_card.h"
#include "app/view/explore/page_states.h"
#include "app/view/game_detail/carousel_view.h"
#include "app/view/game_detail/detail_geometry.h"
#include "app/view/main_view/nav_left.h"
#include "app/view/main_view/widgets/customize_title_bar.h"
#include "app/view/main_view/widgets/hover_controls.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

constexpr int kTop = 40;
constexpr double kBackSize = 32;
constexpr double kBackGap = 28.9;
constexpr double kHeaderHeight = 32;
constexpr double kCarouselGap = 19;
constexpr double kProfileGap = 40;

} // namespace

DraftBox::DraftBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DraftBox"));
    setFixedSize(82, 32);
}

void DraftBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(box, QColor::fromRgba(colors::kDraftTagBackground));
    painter.setPen(QColor::fromRgba(colors::kBrandYellow));
    painter.setFont(rubikFont(20, 500));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("DRAFT"));
}

// The detail must carry a game, as its status is read in the initialiser list. That read goes
// through detail_, since the parameter has already been moved from.
GameDetailMainView::GameDetailMainView(MainPageStore& store, GameDetailContext context, GameDetail detail,
                                       QWidget* parent)
    : QWidget(parent), store_(store), context_(std::move(context)), detail_(std::move(detail)),
      draft_(detail_.game->status() == "DRAFT") {
    setObjectName(QStringLiteral("GameDetailMainView"));
    // Once per loaded page, not at every rebuild for a new window size.
    GAEvent().custom("page_loaded", {{"page_name", "play_detail"}}).send();
    back_ = new BackWidget(
        kBackSize, kBackSize, [this] { store_.back(); }, this);
    back_->setObjectName(QStringLiteral("BackWidget"));
    profile_ = new InnerProfileView(store_, context_, detail_.owner, detail_.presence, detail_.game, this);
    // Comes last because rebuild() positions both the back button and the profile card, which must
    // exist by then.
    rebuild();
}

// The carousel has already worked out the target index, so this method and the two below store it
// as it is, without adding to it or checking its range.
void GameDetailMainView::nextGame(int i) {
    index_ = i;
    rebuild();
}

void GameDetailMainView::preGame(int i) {
    index_ = i;
    rebuild();
}

void GameDetailMainView::selectGame(int i) {
    index_ = i;
    rebuild();
}

void GameDetailMainView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The widths depend on the window, not on this widget. When just the widget's own size
    // changed, the carousel can stay and the columns are merely placed again.
    if (window()->size() != builtFor_) {
        rebuild();
    } else {
        placeColumns();
    }
}

void GameDetailMainView::placeColumns() {
    // The width is read back from the carousel, so rebuild() has to set it before calling this
    // method.
    const double main = carousel_->width();
    const int carouselTop = qRound(kTop + kHeaderHeight + kCarouselGap);
    // The top is 40 + 32 + 19 = 91, so a page 700 high leaves the carousel 609. A page shorter
    // than 91 gives zero instead of a negative height.
    carousel_->setGeometry(carousel_->x(), carouselTop, qRound(main), qMax(0, height() - carouselTop));
    profile_->setGeometry(qRound(carousel_->x() + main + kProfileGap), kTop, profile_->width(),
                          qMax(profile_->sizeHint().height(), height() - kTop));
}

void GameDetailMainView::rebuild() {
    builtFor_ = window()->size();
    const detail_geometry::Widths widths = detail_geometry::widthsFor(QSizeF(builtFor_));
    const double main = widths.main;
    const double left = widths.inset;
    back_->setGeometry(qRound(left), kTop, qRound(kBackSize), qRound(kBackSize));
    // In a window 1160 x 760 the inset is 31.25, so the column starts at 31.25 + 32 + 28.9 =
    // 92.15, rounded to 92.
    const double columnLeft = left + kBackSize + kBackGap;

    delete header_;
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("GameDetailHeader"));
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (draft_) {
        row->addWidget(new DraftBox(header_));
        row->addSpacing(12);
    }
    // A draft's name gives up 94 pixels: 82 for the box and 12 for the space after it.
    auto* name = elidedLabel(QString::fromStdString(detail_.game->name()), text_styles::kPageTitle,
                             draft_ ? main - 94 : main, header_);
    name->setObjectName(QStringLiteral("GameName"));
    row->addWidget(name);
    row->addStretch();
    header_->setGeometry(qRound(columnLeft), kTop, qRound(main), qRound(kHeaderHeight));
    // Qt keeps a child created under an already visible parent hidden until it is shown, so each
    // rebuild has to show its new widgets.
    header_->show();

    // The pointer stays where it was: a pointer over the picture keeps its arrows.
    const bool hovered = carousel_ != nullptr && carousel_->hovered();
    // A removed carousel may be the sender of the click that rebuilds: deleted later.
    if (carousel_ != nullptr) {
        // Hidden at once, as the old carousel would otherwise stay on screen until the event loop
        // deletes it.
        carousel_->hide();
        carousel_->deleteLater();
    }
    carousel_ = new CarouselView(
        main, widths.thumbnail, detail_.game, index_, [this](int i) { selectGame(i); },
        [this](int i) { preGame(i); }, [this](int i) { nextGame(i); }, this);
    carousel_->setHovered(hovered);
    // Sets the left edge and the width for placeColumns(), which replaces the top and height given
    // here.
    carousel_->setGeometry(qRound(columnLeft), 0, qRound(main), 0);
    carousel_->show();
    placeColumns();
}

GameDetailView::GameDetailView(MainPageStore& store, GameDetailContext context, QWidget* parent)
    : QWidget(parent), store_(store), context_(std::move(context)) {
    setObjectName(QStringLiteral("GameDetailView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // showState() adds the body to layout(), so the column must be in place before this call.
    showState(State::loading);
    spawn(load(), QStringLiteral("GameDetailView.load"));
}

QWidget* GameDetailView::page(MainPageStore& store, GameDetailContext context) {
    return new TwoPartTitleBar(new NavLeft(Menu::None, store, app::globalStore()),
                               new GameDetailView(store, std::move(context)));
}

void GameDetailView::reload() {
    showState(State::loading);
    spawn(load(), QStringLiteral("GameDetailView.load"));
}

QCoro::Task<void> GameDetailView::load() {
    // Each load takes the next number. If a reload starts while load 1 is waiting, generation_
    // becomes 2 and the first result is dropped when it arrives.
    const int generation = ++generation_;
    // Tested before generation_ after the wait, because generation_ belongs to the page and cannot
    // be read once the page is deleted.
    QPointer<GameDetailView> self(this);
    const PageDataPtr entry = store_.pageData();
    const QString id = entry ? entry->gameId : QString();
    const QString status = entry ? entry->status : QString();
    QCoro::Task<std::optional<GameDetail>> loading = store_.getGameDetail(id, status);
    std::optional<GameDetail> result = co_await std::move(loading);
    // A result for a page that is gone, or older than the newest load, changes nothing.
    if (!self || generation != generation_) {
        co_return;
    }
    detail_ = std::move(result);
    showState(detail_ ? State::loaded : State::failed);
}

// The old body may hold the reload button whose click led here, so it is hidden now and deleted
// later. State::loaded requires detail_ to hold a value, which load() sets before the call.
void GameDetailView::showState(State state) {
    state_ = state;
    if (body_ != nullptr) {
        body_->hide();
        body_->deleteLater();
    }
    // Cleared so that mainView() does not return a page about to be deleted.
    mainView_ = nullptr;
    switch (state) {
    case State::loading: body_ = page_states::loadingView(this); break;
    case State::failed: {
        body_ = page_states::reloadView([this] { reload(); }, this);
        // The loaded page brings its own back button; the reload view gets one here, at a fixed
        // place in the body.
        auto* back = new BackWidget(
            kBackSize, kBackSize, [this] { store_.back(); }, body_);
        back->setObjectName(QStringLiteral("BackWidget"));
        back->setGeometry(50, 40, qRound(kBackSize), qRound(kBackSize));
        break;
    }
    case State::loaded:
        mainView_ = new GameDetailMainView(store_, context_, *detail_, this);
        body_ = mainView_;
        break;
    }
    // The cast relies on the constructor having installed a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->addWidget(body_, 1);
    body_->show();
}
