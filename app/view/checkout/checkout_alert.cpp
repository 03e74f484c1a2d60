/*
 * Opens the checkout dialog, filling its setup with the main page store and the standard replace
 * confirmation.
 */
#include "app/view/checkout/checkout_alert.h"

#include "app/view/checkout/checkout_view.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/version_alerts/publish_confirm_alert.h"

namespace checkout_alert {

void showCheckoutAlert(QWidget* context, GamePtr game, bool hasPublished,
                       QList<std::shared_ptr<GameAssetItem>> items, std::function<void()> onDone) {
    // The values are matched to the fields of CheckoutSetup by position, so their order must
    // follow the struct.
    showCheckout({&view::mainPageStore(), std::move(game), hasPublished, std::move(items), std::move(onDone),
                  [](QWidget* where, GamePtr replaced, std::function<void()> onConfirm,
                     std::function<void()> onCancel) {
                      publish_confirm_alert::showPublishConfirmAlert(
                          where, std::move(replaced), std::move(onConfirm), std::move(onCancel));
                  },
                  context});
}

DialogRoute* showCheckout(CheckoutSetup setup) {
    // Taken out first: the order in which arguments are evaluated is not fixed, so the move could
    // come before the read.
    QWidget* context = setup.context;
    return showDialog(context, new CheckoutView(std::move(setup)));
}

} // namespace checkout_alert
