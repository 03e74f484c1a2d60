/*
 * Builds the memory warning shown before publishing: a heading, an explanation and two buttons in
 * a panel of fixed height. Both buttons close the dialog first and then report through their own
 * callback, so the caller learns of either choice.
 */
#include "app/view/version_alerts/mobile_ready_alert.h"

#include "app/styles/colors.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/version_alerts/alert_parts.h"

#include <QVBoxLayout>

using namespace version_alert_parts;

MobileReadyAlert::MobileReadyAlert(std::function<void()> onPublishAnyway, std::function<void()> onCancel,
                                   QWidget* parent)
    : AlertPanel(kPanelWidth, 197, parent) {
    setObjectName(QStringLiteral("MobileReadyAlert"));
    auto* layout = column(this);
    layout->addStretch(1);
    addCentred(layout, new WrappedText(QStringLiteral("Warning"), text_styles::kDialogTitle, kTextWidth));
    layout->addSpacing(10);
    addCentred(layout, new WrappedText(QStringLiteral("Your space will not be displayed on Explore page on "
                                                      "Zorvan App, because of its excessive memory usage."),
                                       text_styles::kNote, kTextWidth));
    layout->addSpacing(25);
    // Built directly, not through cancelButton, because the text style differs; closeThen
    // therefore has to be applied here by hand, or the button would leave the dialog open.
    auto* cancel =
        new CancelButton(110, 40, 99, true, QStringLiteral("Cancel"), closeThen(this, std::move(onCancel)),
                         TextStyle{16, 500, colors::kTextMuted});
    auto* anyway =
        new CancelButton(175, 40, 99, true, QStringLiteral("Publish Anyway"),
                         closeThen(this, std::move(onPublishAnyway)), TextStyle{16, 500, colors::kError});
    // The row is 110 + 20 + 175 = 305 wide, which fits the panel's 460.
    addCentred(layout, buttonRow({cancel, anyway}, 20));
    layout->addStretch(1);
}

namespace mobile_ready_alert {
DialogRoute* showMobileReadyAlert(QWidget* context, std::function<void()> onPublishAnyway,
                                  std::function<void()> onCancel) {
    return showDialog(context, new MobileReadyAlert(std::move(onPublishAnyway), std::move(onCancel)));
}
} // namespace mobile_ready_alert
