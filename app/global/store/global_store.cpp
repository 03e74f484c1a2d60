/*
 * Holds the process-wide state that screens observe: the current top-level screen, the user, the
 * token and the update plan. Each value sits in a named cell. The reading methods here are
 * untracked, so a reaction that calls them does not run again when those cells change.
 */
#include "app/global/store/global_store.h"

QString toString(Current value) {
    switch (value) {
    case Current::loading: return QStringLiteral("Current.loading");
    case Current::account: return QStringLiteral("Current.account");
    case Current::main: return QStringLiteral("Current.main");
    case Current::update: return QStringLiteral("Current.update");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("Current.loading");
}

// The user starts as an empty object, not a null pointer, because signedInUserId and toString
// dereference it unchecked; writers have to keep it non-null.
GlobalStore::GlobalStore()
    : current(QStringLiteral("_GlobalStore.current"), Current::loading),
      currentUser(QStringLiteral("_GlobalStore.currentUser"), std::make_shared<User>()),
      accessToken(QStringLiteral("_GlobalStore.accessToken")),
      updateFilesManager(QStringLiteral("_GlobalStore.updateFilesManager")) {}

void GlobalStore::switchTo(Current value) {
    actions_.run(u"switchTo", [&] { current.set(value); });
}

QString GlobalStore::signedInUserId() const {
    return observable::untracked([&] { return QString::fromStdString(currentUser.get()->id()); });
}

QString GlobalStore::toString() const {
    return observable::untracked([&] {
        const User& user = *currentUser.get();
        // The qualified name is needed, as the member toString hides the free one.
        return "current: " + ::toString(current.get()) +
               "\ncurrentUser: " + QString::fromStdString(user.id()) + " (" +
               QString::fromStdString(user.username()) + ")" +
               "\nupdateFilesManager: " + (updateFilesManager.get() ? "an update plan" : "none") +
               "\nlocale: " + locale.name();
    });
}

namespace app {

GlobalStore& globalStore() {
    static GlobalStore store;
    return store;
}

} // namespace app
