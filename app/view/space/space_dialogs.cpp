/*
 * Joins the space page to the dialogs of other features through one table of functions, so the
 * page calls a slot and needs no include of the feature behind it. The table is filled once, on
 * the first call of spaceDialogs(), and then shared by the whole process.
 */
#include "app/view/space/space_dialogs.h"

#include "app/view/checkout/checkout_alert.h"
#include "app/view/my_spaces/delete_project_alert.h"
#include "app/view/my_spaces/empty_state_view.h"
#include "app/view/share_draft/share_draft_space_alert.h"
#include "app/view/space_info/edit_space_info_alert.h"
#include "app/view/space_info/publish_space_info_alert.h"
#include "app/view/template_chooser/choose_template_alert.h"

namespace {

// Named, not a lambda, because two places use it: the page's own slot and the context handed to
// the empty state.
void showEditSpaceInfo(QWidget* context, GamePtr game, std::function<void()> onSaved) {
    edit_space_info_alert::showEditSpaceInfoAlert(context, std::move(game), std::move(onSaved));
}

SpaceDialogs applicationDialogs() {
    SpaceDialogs dialogs;
    dialogs.showEditSpaceInfo = showEditSpaceInfo;
    dialogs.showPublishSpaceInfo = [](QWidget* context, GamePtr draft, GamePtr first,
                                      std::function<void()> onPublish, std::function<void()> onChanged) {
        publish_space_info_alert::showPublishSpaceInfoAlert(context, std::move(draft), std::move(first),
                                                            std::move(onPublish), std::move(onChanged));
    };
    dialogs.showCheckout = checkout_alert::showCheckoutAlert;
    dialogs.showShareDraft = share_draft_space_alert::showShareDraftSpaceAlert;
    dialogs.showDeleteProject = [](QWidget* context, GamePtr game, std::function<void()> onDelete) {
        delete_project_alert::showDeleteProjectAlert(context, std::move(game), std::move(onDelete));
    };
    // Each call builds a new context and a new widget. No parent is passed here, so the caller has
    // to put the widget into its layout.
    dialogs.makeEmptyState = [](MainPageStore& store, double leftInset, GamePtr game) -> QWidget* {
        MySpacesContext context;
        context.showChooseTemplate = choose_template_alert::showChooseTemplate;
        context.showEditSpaceInfo = showEditSpaceInfo;
        return new EmptyStateView(store, leftInset, std::move(game), std::move(context));
    };
    return dialogs;
}

} // namespace

namespace view {

// Returns the table itself, not a copy: a slot replaced through this reference stays replaced for
// all later callers.
SpaceDialogs& spaceDialogs() {
    static SpaceDialogs dialogs = applicationDialogs();
    return dialogs;
}

} // namespace view
