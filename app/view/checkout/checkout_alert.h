#pragma once

#include "app/view/main_view/store/main_page_store.h"

#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

class DialogRoute;
struct CheckoutSetup;

namespace checkout_alert {

// Shows the "Checkout" dialog over the window that holds `context` and returns at once. The
// main page store's publishing flag, set by the caller, is cleared on every way out.
void showCheckoutAlert(QWidget* context, GamePtr game, bool hasPublished,
                       QList<std::shared_ptr<GameAssetItem>> items, std::function<void()> onDone);

// The same dialog over any store and replace confirmation; the route, or null without a window.
DialogRoute* showCheckout(CheckoutSetup setup);

} // namespace checkout_alert
