#pragma once

#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/hover_controls.h"

#include <QWidget>
#include <functional>

class ConfirmButton;
class MultiLineInputBox;
class QLabel;
class SingleLineInputBox;
class WembleStore;

namespace profile_radio {

// The radio circle: a yellow ring, with a yellow dot inside when selected, fainter otherwise.
void paintRadio(QPainter& painter, QPointF topLeft, bool selected);

} // namespace profile_radio

// One presence choice of the editor: the radio, a coloured dot and the choice's text.
class PresenceRadio : public HoverControl {
    Q_OBJECT

public:
    PresenceRadio(Wemble::UserStateType value, bool selected, std::function<void()> onTap,
                  QWidget* parent = nullptr);

    Wemble::UserStateType value() const { return value_; }
    bool selected() const { return selected_; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Wemble::UserStateType value_;
    bool selected_;
};

// "Online".
class OnlineRadio : public PresenceRadio {
    Q_OBJECT

public:
    OnlineRadio(bool selected, std::function<void()> onTap, QWidget* parent = nullptr);
};

// "Offline for 24 hours": the invisible presence.
class OfflineRadio : public PresenceRadio {
    Q_OBJECT

public:
    OfflineRadio(bool selected, std::function<void()> onTap, QWidget* parent = nullptr);
};

// The editor of the signed-in user's presence, nickname, username and about text. Save sends the
// presence (not awaited) and the texts as typed; it leaves through onEdit once the profile is
// saved and stays open with a toast when it is not.
class ProfileEditView : public QWidget {
    Q_OBJECT

public:
    ProfileEditView(std::function<void()> onEdit, MainPageStore& store, WembleStore& wemble,
                    QWidget* parent = nullptr);

    bool enableSave() const;
    Wemble::UserStateType state() const { return state_; }
    bool notSaving() const { return notSaving_; }
    void setState(Wemble::UserStateType state);
    void save();

    SingleLineInputBox* nicknameBox() const { return nickname_; }
    SingleLineInputBox* usernameBox() const { return username_; }
    MultiLineInputBox* aboutBox() const { return about_; }
    ConfirmButton* saveButton() const { return save_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> runSave();
    void refresh();
    void placeSave();
    QWidget* buildFields(QWidget* column, int width);

    std::function<void()> onEdit_;
    MainPageStore& store_;
    WembleStore& wemble_;
    // The signed-in user whose texts the boxes started with, and those starts: each text cut to
    // what its box takes.
    std::shared_ptr<User> user_;
    QString nicknameStart_;
    QString usernameStart_;
    QString aboutStart_;
    Wemble::UserStateType state_;
    bool notSaving_ = true;
    SingleLineInputBox* nickname_ = nullptr;
    SingleLineInputBox* username_ = nullptr;
    MultiLineInputBox* about_ = nullptr;
    QLabel* nicknameEmpty_ = nullptr;
    QLabel* usernameEmpty_ = nullptr;
    QLabel* usernameNote_ = nullptr;
    OnlineRadio* online_ = nullptr;
    OfflineRadio* offline_ = nullptr;
    ConfirmButton* save_ = nullptr;
    int builtForWidth_ = -1;
};
