/*
 * Builds a small notice panel, a title and a note above one confirm button, and hands it to
 * showDialog, returning the route that call gives.
 */
#include "app/view/version_alerts/unable_publish_alert.h"

#include "app/view/version_alerts/alert_parts.h"

#include <QVBoxLayout>

using namespace version_alert_parts;

UnablePublishAlert::UnablePublishAlert(QWidget* parent) : AlertPanel(kPanelWidth, 175, parent) {
    setObjectName(QStringLiteral("UnablePublishAlert"));
    auto* layout = column(this);
    // The two stretches have equal weight, so the content stays vertically centred.
    layout->addStretch(1);
    addCentred(layout,
               new WrappedText(QStringLiteral("Unable to Publish"), text_styles::kDialogTitle, kTextWidth));
    layout->addSpacing(10);
    addCentred(layout,
               new WrappedText(QStringLiteral("The Space Info is required to start the Publish process."),
                               text_styles::kNote, kTextWidth));
    layout->addSpacing(25);
    // The empty callback leaves nothing to run beyond the button's own behaviour.
    addCentred(layout, confirmButton(this, QStringLiteral("Confirm"), {}));
    layout->addStretch(1);
}

namespace unable_publish_alert {
DialogRoute* showUnablePublishAlert(QWidget* context) { return showDialog(context, new UnablePublishAlert); }
} // namespace unable_publish_alert
