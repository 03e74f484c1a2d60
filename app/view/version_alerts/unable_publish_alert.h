#pragma once

#include "app/view/main_view/widgets/alerts.h"

// Tells that a draft without featured screenshots cannot be published; "Confirm" only closes.
class UnablePublishAlert : public AlertPanel {
    Q_OBJECT

public:
    explicit UnablePublishAlert(QWidget* parent = nullptr);
};

namespace unable_publish_alert {
// Shows the dialog over the navigator of `context` and returns at once.
DialogRoute* showUnablePublishAlert(QWidget* context);
} // namespace unable_publish_alert
