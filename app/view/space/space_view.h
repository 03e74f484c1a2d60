#pragma once

#include "app/view/main_view/store/main_page_store.h"
#include "app/widgets/elided_text.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class SpaceHeader;
class SpaceStateCard;

// The "SPACE STATE" list: one card for each of the first two versions.
class SpaceStateListView : public QWidget {
    Q_OBJECT

public:
    SpaceStateListView(MainPageStore& store, double width, double leftInset, GameList versions,
                       std::function<void()> onReload, std::function<void()> onChanged, QString webSite,
                       QWidget* parent = nullptr);

    bool hasDraft() const { return hasDraft_; }
    QList<SpaceStateCard*> cards() const { return cards_; }

private:
    bool hasDraft_ = false;
    QList<SpaceStateCard*> cards_;
};

// The page of one of the user's spaces (the store's selected space): header, then the spinner,
// the version list, the view of a space without content, or "Reload".
class SpaceView : public QWidget {
    Q_OBJECT

public:
    // `webSite`: the web site of the current environment, for the published links.
    SpaceView(MainPageStore& store, QString webSite, QWidget* parent = nullptr);
    ~SpaceView() override;

    // The page in its frame with the navigation: what the main view shows for "space".
    static QWidget* page(MainPageStore& store, QString webSite);

    bool loading() const { return loading_; }
    bool loadSuccess() const { return loadSuccess_; }
    const GameList& versions() const { return versions_; }
    // No versions, or a first version that is a draft without scenes.
    bool isEmptyGame() const;
    static bool isEmptyTemplate(const Game& game);

    // Loads the versions again behind the spinner.
    void reload();
    SpaceHeader* header() const { return header_; }
    QWidget* body() const { return body_; }
    // The "Delete Space" drop-down while it is open.
    QWidget* dropDown() const { return dropDown_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QCoro::Task<> load(bool first);
    QCoro::Task<> onStudioSave(QString savedId);
    void rebuild();
    void rebuildHeader();
    void placeChildren();
    QWidget* buildChild(double headerWidth, double leftInset);
    void toggleDropDown();
    void openDropDown();
    void closeDropDown();
    void deleteSpace();

    MainPageStore& store_;
    QString webSite_;
    GameList versions_;
    bool loading_ = true;
    bool loadSuccess_ = false;
    int generation_ = 0;
    QWidget* back_ = nullptr;
    SpaceHeader* header_ = nullptr;
    // The space's name as the header shows it, elided once per name and width across rebuilds.
    elided_text::ElidedText headerName_;
    QWidget* body_ = nullptr;
    QPointer<QWidget> dropDown_;
    int builtForWidth_ = -1;
};
