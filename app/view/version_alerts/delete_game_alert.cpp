/*
 * Builds the confirmation for removing a published space: a title with the space's name above two
 * buttons, in a panel of fixed height. Only the "Remove" button carries an action.
 */
#include "app/view/version_alerts/delete_game_alert.h"

#include "app/view/version_alerts/alert_parts.h"

#include <QVBoxLayout>

using namespace version_alert_parts;

DeleteGameView::DeleteGameView(std::shared_ptr<Game> game, std::function<void()> onRemove, QWidget* parent)
    : AlertPanel(kPanelWidth, 240, parent), game_(std::move(game)) {
    setObjectName(QStringLiteral("DeleteGameView"));
    const QString name = QString::fromStdString(game_->name());
    auto* layout = column(this);
    // This stretch and the one at the end share the spare height equally. With a title 50 high,
    // 240 less 50, 30 and 40 leaves 120, so 60 above and 60 below.
    layout->addStretch(1);
    addCentred(
        layout,
        new WrappedText(QStringLiteral("\"%1\" has been published, Whether or not to remove it?").arg(name),
                        text_styles::kDialogTitle, kTextWidth, 4));
    layout->addSpacing(30);
    addCentred(layout, buttonRow({cancelButton(this, {}),
                                  confirmButton(this, QStringLiteral("Remove"), std::move(onRemove))},
                                 20));
    layout->addStretch(1);
}

namespace delete_game_alert {
DialogRoute* showDeleteGameView(QWidget* context, std::shared_ptr<Game> game,
                                std::function<void()> onRemove) {
    return showDialog(context, new DeleteGameView(std::move(game), std::move(onRemove)));
}
} // namespace delete_game_alert
