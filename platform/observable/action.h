#pragma once

#include "platform/observable/runtime.h"

#include <QString>
#include <QStringView>
#include <utility>

namespace observable {

// Frames the synchronous actions of one store, named like "_GlobalStore". The action
// "switchTo" of that controller is "_GlobalStore.switchTo".
class ActionController {
public:
    explicit ActionController(QString name) : name_(std::move(name)) {}

    const QString& name() const { return name_; }

    // Runs `body` as one action: its writes are batched, and their observers run once when the
    // outermost action ends. When `body` throws, the action ends first (its writes stay and
    // their observers run) and the exception then passes on unchanged.
    template <typename Body>
    decltype(auto) run(QStringView action, Body&& body) const {
        const detail::ActionScope scope(name_ + u'.' + action.toString());
        return std::forward<Body>(body)();
    }

private:
    QString name_;
};

} // namespace observable
