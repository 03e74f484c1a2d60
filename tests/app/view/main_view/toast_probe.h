#pragma once

#include "app/view/main_view/widgets/toast.h"

#include <QString>

// The toast as a test reads it.
namespace toast_probe {

// The notification of the toast made last, or null.
inline NotificationView* face() {
    SingleToast* toast = Toast::singleToast();
    if (toast == nullptr || toast->entry() == nullptr) {
        return nullptr;
    }
    return toast->entry()->findChild<NotificationView*>();
}

enum class Seen { made, shown };

// The text of the toast made last, or empty; with Seen::shown, empty once it is out of sight.
inline QString text(Seen seen = Seen::made) {
    SingleToast* toast = Toast::singleToast();
    if (seen == Seen::shown && (toast == nullptr || !toast->visible())) {
        return {};
    }
    NotificationView* notification = face();
    return notification != nullptr ? notification->text() : QString();
}

} // namespace toast_probe
