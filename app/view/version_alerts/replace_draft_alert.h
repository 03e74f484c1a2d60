#pragma once

#include "app/view/main_view/widgets/alerts.h"

#include <functional>

// Asks before a back-up replaces the space's draft. "Cancel" only closes; "Replace" closes, then
// runs the on-replace callback.
class ReplaceDraftView : public AlertPanel {
    Q_OBJECT

public:
    explicit ReplaceDraftView(std::function<void()> onReplace, QWidget* parent = nullptr);
};

namespace replace_draft_alert {
// Shows the dialog over the navigator of `context` and returns at once.
DialogRoute* showReplaceDraftView(QWidget* context, std::function<void()> onReplace);
} // namespace replace_draft_alert
