/*
 * Builds the explore page: a fixed header over a body that is swapped between spinner, reload
 * control and grid. Each load runs as a coroutine that fetches from the start of the list and ends
 * in showState, which replaces the body. The grid shares the page's list object and appends
 * further pages to it through appendSpaces. Overlapping loads are told apart by a generation
 * number, so the newest one decides what is shown.
 */
#include "app/view/explore/explore_view.h"

#include "app/global/store/global_store.h"
#include "app/styles/fonts.h"
#include "app/styles/vector_icons.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/spawn.h"
#include "app/view/explore/explore_card.h"
#include "app/view/explore/explore_grid.h"
#include "app/view/explore/page_states.h"
#include "app/view/main_view/nav_left.h"
#include "app/view/main_view/widgets/customize_title_bar.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/scrolling.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/widgets/loading.h"

#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// load tells the first load from a refresh by comparing its count with this value, so the two
// counts must stay different.
constexpr int kFirstPage = 60;
constexpr int kRefreshPage = 40;
constexpr int kNextPage = 8;

// The header band: title on the left, refresh icon on the right, a faint line under both.
class ExploreHeader : public QWidget {
public:
    ExploreHeader(std::function<void()> onRefresh, QWidget* parent) : QWidget(parent) {
        // Leaves room for the divider, which is painted 63 pixels down.
        setFixedHeight(67);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(80, 0, 85, 0);
        row->setSpacing(0);
        auto* title = page_states::plainLabel(QStringLiteral("Explore"), text_styles::kHeading, this);
        title->setObjectName(QStringLiteral("ExploreTitle"));
        title->setFixedHeight(37);
        title->setContentsMargins(0, 0, 0, 9);
        title->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        row->addWidget(title, 0, Qt::AlignBottom);
        row->addStretch();
        auto* icon = new IconWidget(VectorIcons::refresh(), std::move(onRefresh), 18.15, {}, {}, this);
        icon->setObjectName(QStringLiteral("ExploreRefresh"));
        icon->setFixedSize(19, 19);
        auto* iconBox = new QVBoxLayout;
        iconBox->setContentsMargins(0, 0, 0, 15);
        iconBox->addStretch();
        iconBox->addWidget(icon);
        row->addLayout(iconBox);
    }

protected:
    void paintEvent(QPaintEvent*) override { page_states::paintHeaderDivider(*this); }
};

// A free coroutine: its parameters live in its own frame, not in a closure the grid may drop.
QCoro::Task<std::optional<int>> appendSpaces(MainPageStore& store, std::shared_ptr<GameList> games, int start,
                                             int count) {
    // The shared pointer in this frame keeps the list alive even if the grid is deleted during the
    // wait; the store is held by reference and must outlive the request.
    QCoro::Task<std::optional<GameList>> loading = store.searchGames(start, count);
    std::optional<GameList> page = co_await std::move(loading);
    if (!page) {
        co_return std::nullopt;
    }
    // The list grows before the grid resumes, so the count it reads for its rebuild already
    // includes the new spaces. The value returned is the size of this page, not of the list.
    games->append(*page);
    const std::optional<int> received = static_cast<int>(page->size());
    co_return received;
}

} // namespace

// The callbacks are handed to the base before store_ is set. That works because the card callback
// reads store_ only on a tap, long after construction, while the page callback captures the store
// itself.
ExploreListView::ExploreListView(MainPageStore& store, std::shared_ptr<GameList> games, bool more,
                                 QWidget* parent)
    : PagedGrid({[games] { return static_cast<int>(games->size()); },
                 [this, games](int index, const explore_grid::Layout& grid, QWidget* owner) -> QWidget* {
                     const GamePtr game = games->at(index);
                     return new ExploreCard(
                         game, grid.cardWidth, grid.imageHeight, explore_grid::kNameBarHeight,
                         [this, game] { openSpaceDetail(store_, game); }, owner);
                 },
                 [&store, games](int start, int count) { return appendSpaces(store, games, start, count); },
                 kNextPage, 0, true},
                more, parent),
      store_(store) {
    setObjectName(QStringLiteral("ExploreListView"));
}

void openSpaceDetail(MainPageStore& store, const GamePtr& game) {
    // The entry is filled in before switchToPage, so the store receives it complete.
    auto entry = freshPageData(PageEnum::gameDetail);
    entry->gameId = QString::fromStdString(game->id());
    entry->status = QString::fromStdString(game->status());
    store.switchToPage(entry);
    // Only reported: the result changes nothing on screen.
    spawn(store.increaseGameViewCount(entry->gameId), QStringLiteral("increaseGameViewCount"));
}

ExploreView::ExploreView(MainPageStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("ExploreView"));
    // The layout and header must exist before showState, which appends the body to this layout and
    // so places it below the header.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new ExploreHeader([this] { refresh(); }, this));
    showState(State::loading);
    spawn(load(kFirstPage), QStringLiteral("ExploreView.load"));
}

QWidget* ExploreView::page(MainPageStore& store) {
    auto* frame =
        new TwoPartTitleBar(new NavLeft(Menu::Play, store, app::globalStore()), new ExploreView(store));
    return frame;
}

// The earlier list stays in games_ until a new one has arrived, so games() still returns it while
// the spinner shows.
void ExploreView::refresh() {
    showState(State::loading);
    spawn(load(kRefreshPage), QStringLiteral("ExploreView.load"));
}

QCoro::Task<void> ExploreView::load(int count) {
    // Each call takes the next number. If a refresh (2) starts while the first load (1) is
    // waiting, the first finds 1 != 2 on return and leaves the screen to the refresh.
    const int generation = ++generation_;
    QPointer<ExploreView> self(this);
    QCoro::Task<std::optional<GameList>> loading = store_.searchGames(0, count);
    std::optional<GameList> result = co_await std::move(loading);
    // The page may have been deleted during the wait, so no member is touched before this check.
    if (!self) {
        co_return;
    }
    // The first load reports the page, also when a refresh has overtaken it.
    if (result && count == kFirstPage) {
        GAEvent().custom("page_loaded", {{"page_name", "play_explore"}, {"load_success", "true"}}).send();
    }
    // A result older than the newest load changes nothing on screen.
    if (generation != generation_) {
        co_return;
    }
    if (result) {
        if (count == kFirstPage) {
            // A full page suggests that more follow. 60 spaces on the first load keep paging on,
            // 59 end it; a refresh needs exactly 40.
            more_ = result->size() >= kFirstPage;
        } else {
            more_ = result->size() == count;
        }
        *games_ = *result;
    }
    // After a failure games_ and more_ keep their earlier values.
    showState(result ? State::loaded : State::failed);
}

void ExploreView::showState(State state) {
    state_ = state;
    // Deleting the body also takes it out of the layout, and a grid's pending page load then finds
    // its grid gone and stops. The first call deletes a null pointer, which does nothing.
    delete body_;
    switch (state) {
    case State::loading: body_ = page_states::loadingView(this); break;
    case State::failed: {
        body_ = page_states::reloadView([this] { refresh(); }, this);
        break;
    }
    case State::loaded:
        // A new list object each time, so a reloaded list always reaches a new grid.
        games_ = std::make_shared<GameList>(*games_);
        // Since the grid gets the fresh copy, a page still on its way for a deleted grid is
        // appended to the old list and can't mix into this one.
        body_ = new ExploreListView(store_, games_, more_, this);
        break;
    }
    // The cast holds because the constructor installs a QVBoxLayout; the stretch gives the body
    // all the height below the header.
    static_cast<QVBoxLayout*>(layout())->addWidget(body_, 1);
}
