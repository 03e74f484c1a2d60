#pragma once

#include "app/view/main_view/store/main_page_store.h"

#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>

class Loading;

// The paged grid of published spaces. It holds the page's own list, so pages loaded here are
// the page's too; the grid scrolls only by the wheel listener and asks for 8 more spaces each
// time it reaches its end exactly.
class ExploreListView : public QScrollArea {
    Q_OBJECT

public:
    ExploreListView(MainPageStore& store, std::shared_ptr<GameList> games, bool more,
                    QWidget* parent = nullptr);

    bool more() const { return more_; }
    bool loadingMore() const { return loading_; }
    int perRow() const { return perRow_; }
    int rows() const { return rows_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void rebuild();
    void reachedEnd();
    QCoro::Task<void> loadMore();
    void open(const GamePtr& game);

    MainPageStore& store_;
    std::shared_ptr<GameList> games_;
    bool more_;
    bool loading_ = false;
    int perRow_ = 0;
    int rows_ = 0;
    QSize builtFor_;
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
