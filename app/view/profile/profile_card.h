#pragma once

#include "app/view/explore/sliver_persistent_header_child_delegate.h"
#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "platform/observable/cell.h"

#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <memory>
#include <string>

class WembleStore;

// The yellow "Edit Profile" pill of the own profile, lighter while the pointer is over it.
class EditProfileButton : public HoverControl {
    Q_OBJECT

public:
    explicit EditProfileButton(std::function<void()> onTap, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The heading over the cards: the count of the user's spaces, or, once the cards scroll under
// it, a dark bar with a back button that returns the display to its top. The bar spans the
// whole heading, so no card shows beside it.
class MakingHeading : public QWidget {
    Q_OBJECT

public:
    MakingHeading(int games, observable::Cell<double>& shrinkOffset, std::function<void()> toTop,
                  QWidget* parent = nullptr);

    // Whether the dark bar is shown (the cards have scrolled more than a pixel under it).
    bool pinnedLook() const { return pinnedLook_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void show(double shrinkOffset);

    int games_;
    std::function<void()> toTop_;
    bool pinnedLook_ = false;
    QWidget* face_ = nullptr;
};

// The display of a profile: avatar, names, presence and about text, then the user's published
// spaces as explore cards under a pinned heading. It scrolls by the wheel only and reads its
// user once, from the page entry shown.
class GridCards;

class ProfileShowView : public QScrollArea {
    Q_OBJECT

public:
    ProfileShowView(std::function<void()> onEdit, GameList games, MainPageStore& store, WembleStore& wemble,
                    QWidget* parent = nullptr);

    static constexpr double kHeadingExtent = 36;

    const std::shared_ptr<User>& user() const { return user_; }
    bool ownProfile() const { return own_; }
    double shrinkOffset() const;
    MakingHeading* heading() const { return heading_; }
    // Where the heading lies in the content while the content is at its top.
    double headingTop() const { return headingTop_; }
    int perRow() const { return perRow_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void rebuild();
    QWidget* buildHeader(QWidget* content, double contentWidth);
    QWidget* makeCard(int index, QWidget* content);

    std::function<void()> onEdit_;
    GameList games_;
    MainPageStore& store_;
    WembleStore& wemble_;
    std::shared_ptr<User> user_;
    bool own_ = false;
    observable::Cell<double> shrinkOffset_{QStringLiteral("_ProfileShowViewState.shrinkOffset"), 0.0};
    std::unique_ptr<SliverPersistentHeaderChildDelegate> delegate_;
    std::unique_ptr<PinnedHeader> pinned_;
    MakingHeading* heading_ = nullptr;
    // Only the cards in view or near it exist: a user may have published thousands of spaces.
    GridCards* cards_ = nullptr;
    double cardWidth_ = 0;
    double imageHeight_ = 0;
    // The beginning of the user's name, which the cards show as their creator.
    std::string creatorLead_;
    double headingTop_ = 0;
    int perRow_ = 0;
    int builtForWidth_ = -1;
};
