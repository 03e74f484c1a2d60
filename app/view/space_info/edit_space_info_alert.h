#pragma once

#include "app/view/space_info/space_info_form.h"

#include <functional>

class ConfirmButton;

namespace space_info {

// The "Space Info" dialog for editing: saves the form to the space without publishing and stays
// open; each successful save writes the values into the space and runs `onSaved`.
class EditSpaceInfoView : public SpaceInfoForm {
    Q_OBJECT

public:
    EditSpaceInfoView(GamePtr game, std::function<void()> onSaved, SpaceInfoServices services,
                      QWidget* parent = nullptr);

    ConfirmButton* saveButton() const { return save_; }
    QCoro::Task<> save();

protected:
    void refresh() override;

private:
    std::function<void()> onSaved_;
    ConfirmButton* save_ = nullptr;
};

} // namespace space_info

namespace edit_space_info_alert {

// Shows the dialog over the navigator of `context` and returns at once.
void showEditSpaceInfoAlert(QWidget* context, GamePtr game, std::function<void()> onSaved);
// The same with other services (tests, the screen gallery).
DialogRoute* showEditSpaceInfoAlert(QWidget* context, GamePtr game, std::function<void()> onSaved,
                                    space_info::SpaceInfoServices services);

} // namespace edit_space_info_alert
