#pragma once

#include "app/view/main_view/store/main_page_store.h"
#include "app/view/my_spaces/my_spaces_context.h"

#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>

class GridCards;
class TextButton;

// The grid of the user's spaces behind the "New Space" tile. It keeps its own copy of the list.
class ProjectListView : public QScrollArea {
    Q_OBJECT

public:
    // onCreate runs for a tap on the "New Space" tile, after its analytics event.
    ProjectListView(MainPageStore& store, GameList games, std::function<void()> onCreate,
                    ShowEditSpaceInfo showEditSpaceInfo, QWidget* parent = nullptr);

    const GameList& games() const { return games_; }
    int perRow() const { return perRow_; }
    // Replaces the grid's copy: the list reloaded after a space was made.
    void setGames(GameList games);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void rebuild();
    // What a tap on the card of the space at that index does.
    std::function<void()> openSpace(int index) const;

    MainPageStore& store_;
    GameList games_;
    std::function<void()> onCreate_;
    ShowEditSpaceInfo showEditSpaceInfo_;
    int perRow_ = 0;
    QSize builtFor_;
    double cardWidth_ = 0;
    double coverHeight_ = 0;
    // Cards only for the spaces in view or near it.
    GridCards* cards_ = nullptr;
};

// The body shown when the user has no space yet.
class EmptyProjectView : public QWidget {
    Q_OBJECT

public:
    // onCreate runs for "Create Space" while the creation tool is not running.
    EmptyProjectView(MainPageStore& store, std::function<void()> onCreate, QWidget* parent = nullptr);
};

// The "My Spaces" page: tabs and the manage button over the spinner, "Reload", the grid or the
// empty view. It reloads whenever the creation tool saves, and makes new spaces from templates
// and opens them in the creation tool.
class MyProjectView : public QWidget {
    Q_OBJECT

public:
    MyProjectView(MainPageStore& store, MySpacesContext context, QWidget* parent = nullptr);

    enum class State { loading, failed, loaded };
    State state() const { return state_; }
    const GameList& games() const { return games_; }
    const GameList& emptyGames() const { return emptyGames_; }
    void reload();
    // Whether a space is being made: from the tap on a create button until the outcome, further
    // taps are ignored.
    bool creating() const { return creating_; }

    // The page in its frame with the navigation: what the main view shows for "mySpace".
    static QWidget* page(MainPageStore& store, MySpacesContext context);

private:
    enum class CreateFrom { grid, emptyView };

    // A page load: reports its result ("page_loaded"), also when a newer load has overtaken it.
    QCoro::Task<void> load();
    // Loads the list after a space was made from the grid, without the spinner or a report; the
    // grid keeps its copy when the load fails. Overtaking a page load, it ends that load in its
    // place.
    QCoro::Task<void> refreshGrid();
    // What the newest load does with its result: shows the grid, the empty view or "Reload".
    void finishLoad(const std::optional<GameList>& result);
    void apply(const GameList& games);
    void showState(State state);
    void createSpace(CreateFrom from);
    // What a creation needs after the page may be gone, taken when the chooser opens.
    struct Start {
        MainPageStore* store;
        QPointer<QWidget> window;
        std::chrono::milliseconds launchDelay;
    };
    static QCoro::Task<bool> createFromTemplate(QPointer<MyProjectView> page, Start start,
                                                std::shared_ptr<Template> templ, CreateFrom from);

    MainPageStore& store_;
    MySpacesContext context_;
    GameList games_;
    GameList emptyGames_;
    State state_ = State::loading;
    QWidget* body_ = nullptr;
    TextButton* manage_ = nullptr;
    int generation_ = 0;
    bool creating_ = false;
};
