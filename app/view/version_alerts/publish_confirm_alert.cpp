/*
 * Builds the question asked before a published version is replaced: a title with the space's name
 * above two buttons, in a panel of fixed height. Either button closes the dialog and then runs its
 * callback, so cancelling is reported too.
 */
#include "app/view/version_alerts/publish_confirm_alert.h"

#include "app/view/version_alerts/alert_parts.h"

#include <QVBoxLayout>

using namespace version_alert_parts;

PublishConfirmAlert::PublishConfirmAlert(std::shared_ptr<Game> game, std::function<void()> onConfirm,
                                         std::function<void()> onCancel, QWidget* parent)
    : AlertPanel(kPanelWidth, 196, parent), game_(std::move(game)) {
    setObjectName(QStringLiteral("PublishConfirmAlert"));
    const QString name = QString::fromStdString(game_->name());
    auto* layout = column(this);
    // Together with the stretch at the end this centres the content. Spacing and buttons take 65
    // of the 196, so a title 51 high leaves 80, split into 40 above and 40 below.
    layout->addStretch(1);
    addCentred(layout, new WrappedText(QStringLiteral(" \u201C%1\u201D has been published, Whether or not to "
                                                      "replace\uFF1F")
                                           .arg(name),
                                       text_styles::kDialogTitle, kTextWidth, 3));
    layout->addSpacing(25);
    addCentred(layout, buttonRow({cancelButton(this, std::move(onCancel)),
                                  confirmButton(this, QStringLiteral("Confirm"), std::move(onConfirm))},
                                 20));
    layout->addStretch(1);
}

namespace publish_confirm_alert {
DialogRoute* showPublishConfirmAlert(QWidget* context, std::shared_ptr<Game> game,
                                     std::function<void()> onConfirm, std::function<void()> onCancel) {
    return showDialog(context,
                      new PublishConfirmAlert(std::move(game), std::move(onConfirm), std::move(onCancel)));
}
} // namespace publish_confirm_alert
