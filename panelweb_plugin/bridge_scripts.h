#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace panelweb {

// The name under which the bridge world finds the page bridge on the web channel.
inline constexpr char kPageBridgeObject[] = "bridge";

// Installed in the page's own world of the main frame: defines window._invoke_(method, args,
// callback), which hands the call to the bridge world as a DOM event and calls back when the
// answer comes the same way.
QString pageWorldScript();

// Installed in a world the page cannot reach, in the main frame only: carries calls and answers
// between those events and the plug-in's web channel. Each document gets its own token, so an
// answer meant for an earlier page never reaches a later one.
QString bridgeWorldScript();

// What the bridge world of a page reaches through the web channel.
class PageBridge : public QObject {
    Q_OBJECT
public:
    using CallHandler = std::function<void(const QString& token, const QString& detail)>;
    explicit PageBridge(CallHandler handler) : handler_(std::move(handler)) {}

    Q_INVOKABLE void call(const QString& token, const QString& detail) {
        if (handler_) {
            handler_(token, detail);
        }
    }
    // Calls the page makes from here on (while it unloads) go nowhere.
    void forget() { handler_ = nullptr; }

signals:
    void answered(const QString& token, const QString& detail);

private:
    CallHandler handler_;
};

} // namespace panelweb
