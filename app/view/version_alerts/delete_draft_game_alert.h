#pragma once

#include "app/kestrane/proto/gateway.pb.h"
#include "app/view/main_view/widgets/alerts.h"

#include <functional>
#include <memory>

// Asks before a draft version is deleted; its height follows the wrapped name. "Cancel" only
// closes; "Delete" closes, then runs the on-delete callback.
class DeleteDraftGameView : public AlertPanel {
    Q_OBJECT

public:
    DeleteDraftGameView(std::shared_ptr<Game> game, std::function<void()> onDelete,
                        QWidget* parent = nullptr);

    const std::shared_ptr<Game>& game() const { return game_; }

private:
    std::shared_ptr<Game> game_;
};

namespace delete_draft_game_alert {
// Shows the dialog over the navigator of `context` and returns at once.
DialogRoute* showDeleteDraftGameView(QWidget* context, std::shared_ptr<Game> game,
                                     std::function<void()> onDelete);
} // namespace delete_draft_game_alert
