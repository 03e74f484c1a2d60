#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class AvatarView;
class MainPageStore;
class GlobalStore;

// The entry the navigation shows as selected; each page passes its own.
enum class Menu { Create, Play, Tutorial, None };

// "Menu." followed by the value's name.
QString toString(Menu value);

// What the navigation reaches beyond the main page and global stores: the chat presence, the
// sign-out, the feedback dialog and the web view's input switch. The start-up sets them once;
// unset ones do nothing (the presence then reads offline).
struct NavLeftHooks {
    std::function<bool()> ownPresenceOnline;
    std::function<void()> startLogout;
    std::function<void(QWidget* context)> showFeedback;
    std::function<void()> disableWebViewEvents;
};
namespace view {
NavLeftHooks& navLeftHooks();
} // namespace view

// The left navigation column: logo, the three entries, the signed-in user with the user menu,
// and the version line.
class NavLeft : public QWidget {
    Q_OBJECT

public:
    explicit NavLeft(Menu selected, QWidget* parent = nullptr);
    NavLeft(Menu selected, MainPageStore& store, GlobalStore& global, QWidget* parent = nullptr);
    ~NavLeft() override;

    Menu selected() const { return selected_; }
    // The user menu's overlay entry while it is open.
    QWidget* popup() const { return popup_; }
    bool popupOpen() const { return popup_ != nullptr; }
    void togglePopup();
    void closePopup();

    // The user's name as shown: the nickname, or the username when the nickname is empty.
    static QString shownName(const QString& nickname, const QString& username);

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void rebuildUserBlock();
    void openPopup();
    // Takes the menu off screen; whether one was open.
    bool removePopup();
    QWidget* menuTab(Menu entry, const QString& label);

    Menu selected_;
    MainPageStore& store_;
    GlobalStore& global_;
    QWidget* userBlock_ = nullptr;
    QWidget* avatarHolder_ = nullptr;
    AvatarView* avatar_ = nullptr;
    QPointer<QWidget> popup_;
};
