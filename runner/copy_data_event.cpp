/*
 * Registers the event's type with Qt once, on first use.
 */
#include "runner/copy_data_event.h"

QEvent::Type CopyDataEvent::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}
