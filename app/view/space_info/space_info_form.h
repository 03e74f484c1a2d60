#pragma once

#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/alerts.h"
#include "app/view/space_info/screen_shots_view.h"
#include "app/widgets/text_limit.h"

#include <QCoroTask>
#include <QString>

class MultiLineInputBox;
class SingleLineInputBox;
class QVBoxLayout;

namespace space_info {

class MaxPlayers;

// What the Space Info dialogs work with besides their space.
struct SpaceInfoServices {
    MainPageStore* store = nullptr;
    PickFile pickFile;

    // The application's store and the development kit's file dialog.
    static SpaceInfoServices standard();
};

// The values a save sends, taken when Save is pressed.
struct SpaceInfoValues {
    QString name;
    QString description;
    QString maxPlayers;
    ScreenShotUrls urls;
};

// The form shared by the two "Space Info" dialogs: name, max players, screenshots and
// description of one space version, with the Save rule. The dialogs add their footer.
class SpaceInfoForm : public AlertPanel {
    Q_OBJECT

public:
    static constexpr int kNameLength = 64;
    static constexpr int kDescriptionLength = 500;

    ~SpaceInfoForm() override;

    // Name 1 to 64 code units and not blank, max players 2 to 30, at least one screenshot and
    // none uploading.
    bool enableSave() const;

    QCoro::Task<> addScreenShotsEntity(QString path);
    void deleteScreenShot(const ScreenShotPtr& entry);

    const ScreenShotList& screenShots() const { return list_; }
    SpaceInfoValues values() const;

    SingleLineInputBox* nameBox() const { return name_; }
    MultiLineInputBox* descriptionBox() const { return description_; }
    MaxPlayers* maxPlayers() const { return maxPlayers_; }
    ScreenShotsView* grid() const { return grid_; }

    // Writes saved values into one space version.
    static void writeInto(Game& game, const SpaceInfoValues& values);

protected:
    SpaceInfoForm(GamePtr game, SpaceInfoServices services, QWidget* parent);

    // Places the dialog's footer (92 high) under the body.
    void setFooter(QWidget* footer);
    // Runs at every change that the Save rule depends on.
    virtual void refresh() = 0;
    void closeDialog();

    GamePtr game_;
    SpaceInfoServices services_;

private:
    void screenShotsChanged();

    ScreenShotList list_;
    SingleLineInputBox* name_;
    MultiLineInputBox* description_;
    MaxPlayers* maxPlayers_;
    ScreenShotsView* grid_;
    QVBoxLayout* layout_;
};

// Keeps at most `maxLength` UTF-16 code units, cut where a user-perceived character ends; an
// edit that lengthens a text already at the limit is refused.
TextFormatter graphemeLimit(int maxLength);
QString cutAtGrapheme(const QString& text, int maxLength);

} // namespace space_info
