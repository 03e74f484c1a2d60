#pragma once

#include "app/view/space_info/space_info_form.h"

#include <functional>

class ConfirmButton;

namespace space_info {

// The "Space Info" dialog that starts publishing a draft: "Publish" saves the form, writes the
// values into the draft's record, closes, then runs `onChanged` and `onPublish`.
class PublishSpaceInfoView : public SpaceInfoForm {
    Q_OBJECT

public:
    PublishSpaceInfoView(GamePtr draft, GamePtr first, std::function<void()> onPublish,
                         std::function<void()> onChanged, space_info::SpaceInfoServices services,
                         QWidget* parent = nullptr);

    bool enablePublish() const { return enableSave(); }
    ConfirmButton* publishButton() const { return publish_; }
    QCoro::Task<> publish();

    // Writes the saved values into each of the records that is the draft's: the draft itself,
    // and the first and selected versions when they are the same space's draft.
    static void changeGameInfo(const GamePtr& draft, const QList<GamePtr>& others,
                               const SpaceInfoValues& values);

protected:
    void refresh() override;

private:
    GamePtr first_;
    std::function<void()> onPublish_;
    std::function<void()> onChanged_;
    ConfirmButton* publish_ = nullptr;
};

} // namespace space_info

namespace publish_space_info_alert {

// Shows the dialog over the navigator of `context` and returns at once.
void showPublishSpaceInfoAlert(QWidget* context, GamePtr draft, GamePtr first,
                               std::function<void()> onPublish, std::function<void()> onChanged);
// The same with other services (tests, the screen gallery).
DialogRoute* showPublishSpaceInfoAlert(QWidget* context, GamePtr draft, GamePtr first,
                                       std::function<void()> onPublish, std::function<void()> onChanged,
                                       space_info::SpaceInfoServices services);

} // namespace publish_space_info_alert
