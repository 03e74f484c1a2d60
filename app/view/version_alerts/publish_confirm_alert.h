#pragma once

#include "app/kestrane/proto/gateway.pb.h"
#include "app/view/main_view/widgets/alerts.h"

#include <functional>
#include <memory>

// Asks before a publish replaces the space's published version. "Cancel" closes, then runs
// on-cancel; "Confirm" closes, then runs on-confirm.
class PublishConfirmAlert : public AlertPanel {
    Q_OBJECT

public:
    PublishConfirmAlert(std::shared_ptr<Game> game, std::function<void()> onConfirm,
                        std::function<void()> onCancel, QWidget* parent = nullptr);

    const std::shared_ptr<Game>& game() const { return game_; }

private:
    std::shared_ptr<Game> game_;
};

namespace publish_confirm_alert {
// Shows the dialog over the navigator of `context` and returns at once.
DialogRoute* showPublishConfirmAlert(QWidget* context, std::shared_ptr<Game> game,
                                     std::function<void()> onConfirm, std::function<void()> onCancel);
} // namespace publish_confirm_alert
