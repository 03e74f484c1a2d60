#pragma once

#include "app/global/store/global_store.h"
#include "app/kestrane/backend_client.h"
#include "app/kestrane/call_policy.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/logger.h"

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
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

// What a reply that reports a failure puts after "code=" in its failure line; nothing for a
// reply that reports success.
template <class Reply>
using Refusal = std::function<std::optional<QString>(const Reply&)>;

// How a checked call judges its reply and words its failure lines, each one
// "<words> failed: <errorKey>=<what failed><suffix>" at level info.
template <class Reply>
struct CallCheck {
    // Without a refusal every reply the call delivers is a success.
    CallCheck(QString lineWords, Refusal<Reply> replyRefusal = {})
        : words(std::move(lineWords)), refusal(std::move(replyRefusal)) {}

    QString words;
    Refusal<Reply> refusal;
    std::optional<QString> refusalWords;       // the reply's failure line, when not `words`
    QString errorKey = QStringLiteral("code"); // of the call's failure line
    QString suffix;
};

// The reply's own report once its flag is false: "<code>, message=<message>", and with
// `withDetail` ", detail=<detail>" where the reply has one.
template <class Reply>
Refusal<Reply> failureReport(bool (Reply::*flag)() const, bool withDetail) {
    return [flag, withDetail](const Reply& reply) -> std::optional<QString> {
        if ((reply.*flag)()) {
            return std::nullopt;
        }
        QString report =
            logger::outside(text(reply.code())) + ", message=" + logger::outside(text(reply.message()));
        if constexpr (requires { reply.detail(); }) {
            if (withDetail) {
                report += ", detail=" + logger::outside(text(reply.detail()));
            }
        }
        return report;
    };
}

// A fixed text once the reply's flag is false, for replies whose report is not logged.
template <class Reply>
Refusal<Reply> failureText(bool (Reply::*flag)() const, QString fixed) {
    return [flag, fixed](const Reply& reply) {
        return (reply.*flag)() ? std::nullopt : std::optional<QString>(fixed);
    };
}

// The outcome of a checked call.
template <class Reply>
struct CheckedCall {
    kestrane::Wrapper<Reply> wrapper; // the call as it ended
    bool accepted = false;            // the call succeeded and its reply reports success
};

// One gateway call under the calling convention, checked at both levels: the call's own error,
// then the reply's report. Either failure writes its one line.
template <class Reply>
QCoro::Task<CheckedCall<Reply>> checkedCall(kestrane::GatewayCall<Reply> call, CallCheck<Reply> check) {
    auto pending = kestrane::withCallPolicy(std::move(call));
    kestrane::Wrapper<Reply> result = co_await std::move(pending);
    if (result.error) {
        logger::log(check.words + " failed: " + check.errorKey + "=" + logger::outside(*result.error) +
                    check.suffix);
        co_return CheckedCall<Reply>{std::move(result), false};
    }
    if (check.refusal) {
        if (const std::optional<QString> refused = check.refusal(*result.value)) {
            logger::log(check.refusalWords.value_or(check.words) + " failed: code=" + *refused +
                        check.suffix);
            co_return CheckedCall<Reply>{std::move(result), false};
        }
    }
    co_return CheckedCall<Reply>{std::move(result), true};
}

// The one-attribute event of the space operations, sent before their call and never awaited.
inline void sendUserEvent(const QString& name) {
    GAEvent().custom(name, {{QStringLiteral("user_id"), currentUserId()}}).send();
}

} // namespace main_page_ops
