#pragma once

#include "app/view/main_view/store/main_page_store.h"

#include <QScrollArea>
#include <QWidget>
#include <functional>

class TextButton;

// The grid of the user's spaces behind the "New Space" tile. It keeps its own copy of the list.
class ProjectListView : public QScrollArea {
    Q_OBJECT

public:
    ProjectListView(MainPageStore& store, GameList games, QWidget* parent = nullptr);

    const GameList& games() const { return games_; }
    int perRow() const { return perRow_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void rebuild();
    void createSpace();

    MainPageStore& store_;
    GameList games_;
    int perRow_ = 0;
    QSize builtFor_;
};

// The body shown when the user has no space yet.
class EmptyProjectView : public QWidget {
    Q_OBJECT

public:
    EmptyProjectView(MainPageStore& store, QWidget* parent = nullptr);
};

// The "My Spaces" page: tabs and the manage button over the spinner, "Reload", the grid or the
// empty view. It reloads whenever the creation tool saves.
class MyProjectView : public QWidget {
    Q_OBJECT

public:
    explicit MyProjectView(MainPageStore& store, QWidget* parent = nullptr);

    enum class State { loading, failed, loaded };
    State state() const { return state_; }
    const GameList& games() const { return games_; }
    const GameList& emptyGames() const { return emptyGames_; }
    void reload();

    // The page in its frame with the navigation: what the main view shows for "mySpace".
    static QWidget* page(MainPageStore& store);

private:
    QCoro::Task<void> load();
    void showState(State state);

    MainPageStore& store_;
    GameList games_;
    GameList emptyGames_;
    State state_ = State::loading;
    QWidget* body_ = nullptr;
    TextButton* manage_ = nullptr;
    int generation_ = 0;
};
