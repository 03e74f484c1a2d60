#pragma once

#include "app/kestrane/proto/gateway.pb.h"
#include "app/view/main_view/widgets/alerts.h"

#include <functional>
#include <memory>

// Asks before a published version is removed. "Cancel" only closes; "Remove" closes, then runs
// the on-remove callback.
class DeleteGameView : public AlertPanel {
    Q_OBJECT

public:
    DeleteGameView(std::shared_ptr<Game> game, std::function<void()> onRemove, QWidget* parent = nullptr);

    const std::shared_ptr<Game>& game() const { return game_; }

private:
    std::shared_ptr<Game> game_;
};

namespace delete_game_alert {
// Shows the dialog over the navigator of `context` and returns at once.
DialogRoute* showDeleteGameView(QWidget* context, std::shared_ptr<Game> game, std::function<void()> onRemove);
} // namespace delete_game_alert
