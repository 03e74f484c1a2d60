#pragma once

#include "app/kestrane/proto/gateway.pb.h"
#include "platform/observable/observable.h"

#include <QLocale>
#include <QString>
#include <memory>
#include <optional>

class UpdateFilesManager;

// The top-level screens of the root view.
enum class Current { loading, account, main, update };

// "Current." followed by the value's name.
QString toString(Current value);

// State that outlives every screen: which top-level screen is shown, who is signed in and the
// session token. Screens move between top-level screens only by writing `current`.
class GlobalStore {
public:
    GlobalStore();

    observable::Cell<Current> current;
    // An empty User (empty id) while nobody is signed in; shared, never copied, by readers.
    observable::Cell<std::shared_ptr<User>> currentUser;
    observable::Cell<std::optional<QString>> accessToken;
    // The update plan the loading screen hands to the update screen; empty until then.
    observable::Cell<std::shared_ptr<UpdateFilesManager>> updateFilesManager;
    const QLocale locale{QLocale::English, QLocale::UnitedStates};

    void switchTo(Current value);

    // The signed-in user's id (empty while nobody is signed in), read without tracking.
    QString signedInUserId() const;

    // One line per field with its value; the access token is never part of it.
    QString toString() const;

private:
    observable::ActionController actions_{QStringLiteral("_GlobalStore")};
};

namespace app {

// The one store of the process, made on first use.
GlobalStore& globalStore();

} // namespace app
