/*
 * Builds the confirmation for deleting a draft as one column of title, two lines of note and a
 * button row. The panel starts with height 0 and takes its real height from the finished column.
 */
#include "app/view/version_alerts/delete_draft_game_alert.h"

#include "app/view/version_alerts/alert_parts.h"

#include <QVBoxLayout>

using namespace version_alert_parts;

DeleteDraftGameView::DeleteDraftGameView(std::shared_ptr<Game> game, std::function<void()> onDelete,
                                         QWidget* parent)
    : AlertPanel(kPanelWidth, 0, parent), game_(std::move(game)) {
    setObjectName(QStringLiteral("DeleteDraftGameView"));
    // Reads game_ because the parameter has been moved from; the game must not be null.
    const QString name = QString::fromStdString(game_->name());
    auto* layout = column(this);
    layout->addSpacing(30);
    addCentred(layout, new WrappedText(QStringLiteral("Are you sure you want to delete \"%1\"?").arg(name),
                                       text_styles::kDialogTitle, kTextWidth, 4));
    layout->addSpacing(10);
    addCentred(layout,
               new WrappedText(QStringLiteral("The deletion operation cannot be revoked. You are advised"),
                               text_styles::kNote, kTextWidth));
    addCentred(layout,
               new WrappedText(QStringLiteral("to back up data first"), text_styles::kNote, kTextWidth));
    layout->addSpacing(25);
    // The empty callback makes "Cancel" close the dialog and nothing more.
    addCentred(layout, buttonRow({cancelButton(this, {}),
                                  confirmButton(this, QStringLiteral("Delete"), std::move(onDelete))},
                                 20));
    layout->addSpacing(30);
    // Has to stay last, as the hint counts only what has been added. Spacings and buttons take
    // 135, and each line the name adds to the title, up to four in all, makes the panel one line
    // taller.
    setFixedHeight(layout->sizeHint().height());
}

namespace delete_draft_game_alert {
DialogRoute* showDeleteDraftGameView(QWidget* context, std::shared_ptr<Game> game,
                                     std::function<void()> onDelete) {
    return showDialog(context, new DeleteDraftGameView(std::move(game), std::move(onDelete)));
}
} // namespace delete_draft_game_alert
