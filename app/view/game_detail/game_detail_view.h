#pragma once

#include "app/view/game_detail/inner_profile_view.h"
#include "app/view/main_view/store/main_page_store.h"

#include <QCoroTask>
#include <QWidget>

class CarouselView;

// The "DRAFT" box before a draft's name: 82 x 32, 0xFF26282B, radius 8, the text in the accent.
class DraftBox : public QWidget {
    Q_OBJECT

public:
    explicit DraftBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The loaded detail page: the back button, the name (after "DRAFT" for a draft) over the
// carousel, and the creator card. Its sizes follow the window.
class GameDetailMainView : public QWidget {
    Q_OBJECT

public:
    GameDetailMainView(MainPageStore& store, GameDetailContext context, GameDetail detail,
                       QWidget* parent = nullptr);

    int index() const { return index_; }
    bool draft() const { return draft_; }
    CarouselView* carousel() const { return carousel_; }
    InnerProfileView* profile() const { return profile_; }

    void nextGame(int i);
    void preGame(int i);
    void selectGame(int i);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void placeColumns();

    MainPageStore& store_;
    GameDetailContext context_;
    GameDetail detail_;
    bool draft_;
    int index_ = 0;
    QSize builtFor_;
    QWidget* back_ = nullptr;
    QWidget* header_ = nullptr;
    CarouselView* carousel_ = nullptr;
    InnerProfileView* profile_ = nullptr;
};

// The detail page of the space the page data names: the spinner while it loads, the back
// button and "Reload" after a failed load, the loaded page after a successful one.
class GameDetailView : public QWidget {
    Q_OBJECT

public:
    enum class State { loading, failed, loaded };

    GameDetailView(MainPageStore& store, GameDetailContext context, QWidget* parent = nullptr);

    State state() const { return state_; }
    GameDetailMainView* mainView() const { return mainView_; }
    void reload();

    // The page in its frame with the navigation (no menu selected): what the main view shows.
    static QWidget* page(MainPageStore& store, GameDetailContext context);

private:
    QCoro::Task<void> load();
    void showState(State state);

    MainPageStore& store_;
    GameDetailContext context_;
    State state_ = State::loading;
    std::optional<GameDetail> detail_;
    QWidget* body_ = nullptr;
    GameDetailMainView* mainView_ = nullptr;
    int generation_ = 0;
};
