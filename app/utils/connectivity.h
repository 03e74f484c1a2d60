#pragma once

#include <QObject>
#include <QUrl>
#include <chrono>
#include <functional>

// Reachability of the gateway host: a plain HTTP GET of "http://<gateway host>/health".
namespace connectivity {

// Starts the test and returns at once. `callback` runs once on the calling thread: true for any
// HTTP answer within 5 seconds, whatever its status (redirects included), false for no answer,
// an error or a configuration that is not loaded yet. Nothing runs once `context` (never null)
// is gone.
void testConnectivity(QObject* context, std::function<void(bool)> callback);

// The same test against any address and time limit.
void testUrl(const QUrl& url, std::chrono::milliseconds limit, QObject* context,
             std::function<void(bool)> callback);

} // namespace connectivity
