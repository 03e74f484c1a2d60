/*
 * Builds a small confirmation panel, two centred lines of text above a cancel and a confirm
 * button, and hands it to showDialog. The callback is moved from the function through the
 * constructor into the confirm button, so the panel class has no state of its own.
 */
#include "app/view/version_alerts/replace_draft_alert.h"

#include "app/view/version_alerts/alert_parts.h"

#include <QVBoxLayout>

using namespace version_alert_parts;

ReplaceDraftView::ReplaceDraftView(std::function<void()> onReplace, QWidget* parent)
    : AlertPanel(kPanelWidth, 196, parent) {
    setObjectName(QStringLiteral("ReplaceDraftView"));
    auto* layout = column(this);
    // Shares the spare height equally with the closing stretch, which keeps the content vertically
    // centred.
    layout->addStretch(1);
    addCentred(layout, new WrappedText(QStringLiteral("Draft already exists,"), text_styles::kDialogTitle,
                                       kTextWidth));
    addCentred(layout, new WrappedText(QStringLiteral("are you sure to replace it?"),
                                       text_styles::kDialogTitle, kTextWidth));
    layout->addSpacing(25);
    addCentred(layout, buttonRow({cancelButton(this, {}),
                                  confirmButton(this, QStringLiteral("Replace"), std::move(onReplace))},
                                 20));
    layout->addStretch(1);
}

namespace replace_draft_alert {
DialogRoute* showReplaceDraftView(QWidget* context, std::function<void()> onReplace) {
    return showDialog(context, new ReplaceDraftView(std::move(onReplace)));
}
} // namespace replace_draft_alert
