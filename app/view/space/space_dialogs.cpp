#include "app/view/space/space_dialogs.h"

#include "app/view/checkout/checkout_alert.h"
#include "app/view/my_spaces/delete_project_alert.h"

SpaceDialogs& spaceDialogs() {
    static SpaceDialogs dialogs{
        {},
        {},
        checkout_alert::showCheckoutAlert,
        {},
        [](QWidget* context, GamePtr game, std::function<void()> onDelete) {
            delete_project_alert::showDeleteProjectAlert(context, std::move(game), std::move(onDelete));
        },
        {},
    };
    return dialogs;
}
