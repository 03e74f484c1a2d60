#pragma once

#include "app/view/explore/paged_grid.h"
#include "app/view/main_view/store/main_page_store.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

// Opens a published space's detail page from its card and reports the view (not awaited).
void openSpaceDetail(MainPageStore& store, const GamePtr& game);

// The paged grid of published spaces. It holds the page's own list, so pages loaded here are
// the page's too; 8 more spaces are asked for each time it reaches its end.
class ExploreListView : public PagedGrid {
    Q_OBJECT

public:
    ExploreListView(MainPageStore& store, std::shared_ptr<GameList> games, bool more,
                    QWidget* parent = nullptr);

private:
    MainPageStore& store_;
};

// The PLAY page: the "Explore" header with its refresh icon above the grid, the spinner while
// loading, or "Reload" after a failed load.
class ExploreView : public QWidget {
    Q_OBJECT

public:
    explicit ExploreView(MainPageStore& store, QWidget* parent = nullptr);

    enum class State { loading, failed, loaded };
    State state() const { return state_; }
    const GameList& games() const { return *games_; }
    bool more() const { return more_; }
    void refresh();

    // The explore page in its frame with the navigation: what the main view shows for "play".
    static QWidget* page(MainPageStore& store);

private:
    QCoro::Task<void> load(int count);
    void showState(State state);

    MainPageStore& store_;
    std::shared_ptr<GameList> games_ = std::make_shared<GameList>();
    bool more_ = true;
    State state_ = State::loading;
    QWidget* body_ = nullptr;
    int generation_ = 0;
};
