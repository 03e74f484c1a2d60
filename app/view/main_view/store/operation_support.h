#pragma once

#include "app/global/store/global_store.h"
#include "app/kestrane/backend_client.h"
#include "app/kestrane/call_policy.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/logger.h"

#include <QString>
#include <string>

// What every store operation shares: the gateway's calling convention and the failure lines.
namespace main_page_ops {

inline std::shared_ptr<kestrane::GatewayClient> gateway() { return backend_client::backendClient(); }

// The signed-in user's id at this moment (empty while nobody is signed in).
inline QString currentUserId() {
    return observable::untracked(
        [] { return QString::fromStdString(app::globalStore().currentUser.get()->id()); });
}

inline QString text(const std::string& value) { return QString::fromStdString(value); }

// "<words> failed: code=<error>" at level info.
inline void logCallFailure(const QString& words, const QString& error) {
    logger::log(words + " failed: code=" + logger::outside(error));
}

// "<words> failed: code=<code>, message=<message>[, detail=<detail>]" at level info.
template <class Reply>
void logReplyFailure(const QString& words, const Reply& reply, bool withDetail) {
    QString line = words + " failed: code=" + logger::outside(text(reply.code())) +
                   ", message=" + logger::outside(text(reply.message()));
    if constexpr (requires { reply.detail(); }) {
        if (withDetail) {
            line += ", detail=" + logger::outside(text(reply.detail()));
        }
    }
    logger::log(line);
}

// The one-attribute event of the space operations, sent before their call and never awaited.
inline void sendUserEvent(const QString& name) {
    GAEvent().custom(name, {{QStringLiteral("user_id"), currentUserId()}}).send();
}

} // namespace main_page_ops
