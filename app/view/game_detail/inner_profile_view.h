#pragma once

#include "app/kestrane/proto/gateway.pb.h"
#include "app/wemble/proto/relationship.pb.h"

#include <QCoroTask>
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>

class MainPageStore;
class ConfirmButton;

// What the detail page needs beyond the store: the web site its share links point at and how
// the window is minimised once the game player has started.
struct GameDetailContext {
    // The maker's web site for the current environment, scheme and host.
    QString webSite;
    // Minimises the window that holds the widget.
    std::function<void(QWidget*)> minimize;
};

namespace game_detail {

// The creator's round picture: 56 x 56 with a 2-pixel 0xFFE1E1E1 border; a click opens the
// creator's profile. (The page's own, apart from the shared avatar of the same name.)
class InnerAvatar : public QWidget {
    Q_OBJECT

public:
    InnerAvatar(const std::shared_ptr<User>& owner, std::function<void()> onTap, QWidget* parent = nullptr);

    const QImage& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage picture_;
    std::function<void()> onTap_;
};

} // namespace game_detail

// The creator card beside the carousel: picture, name, the visit and online counts (a single
// line for a draft), the date of the last update, "Play" and, for published spaces, sharing.
class InnerProfileView : public QWidget {
    Q_OBJECT

public:
    InnerProfileView(MainPageStore& store, GameDetailContext context, std::shared_ptr<User> owner,
                     Wemble::UserStateType presence, std::shared_ptr<Game> game, QWidget* parent = nullptr);

    // The count as the card shows it: "1,234", "12k", "9,999k+".
    static QString getNumberText(double count);
    // The space's web link.
    QString shareLink() const;

    bool busy() const { return busy_; }
    ConfirmButton* playButton() const { return play_; }

    // What a click on "Play", on the share button and on the picture do.
    QCoro::Task<void> play();
    void share();
    void openProfile();

private:
    QWidget* countsBand();

    MainPageStore& store_;
    GameDetailContext context_;
    std::shared_ptr<User> owner_;
    Wemble::UserStateType presence_;
    std::shared_ptr<Game> game_;
    bool draft_;
    bool busy_ = false;
    ConfirmButton* play_ = nullptr;
};
