#pragma once

#include "app/view/main_view/store/main_page_store.h"

#include <QPointer>
#include <QWidget>

class WembleStore;

// The profile page of the user in the page entry shown (the own one or another user's): loads
// that user's spaces once and shows the display with the published ones; on the own profile
// the display's "Edit Profile" swaps it for the editor.
class ProfileView : public QWidget {
    Q_OBJECT

public:
    ProfileView(MainPageStore& store, WembleStore& wemble, QWidget* parent = nullptr);

    bool editing() const { return editing_; }
    bool loading() const { return loading_; }
    bool loadSuccess() const { return loadSuccess_; }
    const GameList& games() const { return games_; }
    // The display, the editor, the spinner or the failed view now shown.
    QWidget* child() const { return child_; }

    // Swaps between the display and the editor.
    void onEdit();
    // Keeps the published ones.
    void addGames(const GameList& games);

    // The page in its frame with the navigation: what the main view shows for both profiles.
    static QWidget* page(MainPageStore& store);

private:
    QCoro::Task<void> load();
    void reload();
    void buildChild();

    MainPageStore& store_;
    WembleStore& wemble_;
    bool editing_ = false;
    bool loading_ = true;
    bool loadSuccess_ = true;
    GameList games_;
    QPointer<QWidget> child_;
};
