#include "app/platform_dependent/meta.h"

#include "app/platform_dependent/shared_preference.h"

namespace meta {

namespace {
// One part only, so the marker sits directly under the root of the store.
SharedPreference::Key markerKey(const QString& userId) {
    return {QStringLiteral("zorvan.user.wemble.initialized.") + userId};
}
} // namespace

bool hasUserWembleInitialized(const QString& userId) {
    return SharedPreference::getInstance()->getInt64(markerKey(userId)).has_value();
}

void markUserWembleInitialized(const QString& userId) {
    SharedPreference::getInstance()->setInt64(markerKey(userId), 1);
}

} // namespace meta
