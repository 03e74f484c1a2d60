/*
 * Each notifier is a function-local static made at first use, and a change is stored before it is
 * emitted, so a listener calling value() reads the new one.
 */
#include "app/utils/uvk/notifiers.h"

void BoolNotifier::flip() {
    value_ = !value_;
    emit changed(value_);
}

void TextNotifier::setValue(const QString& value) {
    if (value == value_) {
        return;
    }
    value_ = value;
    emit changed(value_);
}

namespace uvk {

BoolNotifier& saveNotifier() {
    static BoolNotifier notifier;
    return notifier;
}

} // namespace uvk

namespace space_view {

TextNotifier& gameIdNotifier() {
    static TextNotifier notifier;
    return notifier;
}

} // namespace space_view
