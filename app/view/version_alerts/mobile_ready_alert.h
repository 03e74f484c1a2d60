#pragma once

#include "app/view/main_view/widgets/alerts.h"

#include <functional>

// Warns that a draft is too heavy for the mobile app's Explore page. "Cancel" closes, then runs
// on-cancel; "Publish Anyway" closes, then runs on-publish-anyway.
class MobileReadyAlert : public AlertPanel {
    Q_OBJECT

public:
    MobileReadyAlert(std::function<void()> onPublishAnyway, std::function<void()> onCancel,
                     QWidget* parent = nullptr);
};

namespace mobile_ready_alert {
// Shows the dialog over the navigator of `context` and returns at once.
DialogRoute* showMobileReadyAlert(QWidget* context, std::function<void()> onPublishAnyway,
                                  std::function<void()> onCancel);
} // namespace mobile_ready_alert
