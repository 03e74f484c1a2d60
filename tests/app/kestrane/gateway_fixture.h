#pragma once

#include "app/kestrane/backend_client.h"
#include "devserver/analytics/analytics_collector.h"
#include "devserver/gateway/gateway_server.h"
#include "tests/support/await_task.h"
#include "tests/support/wait_until.h"

#include <QString>
#include <chrono>
#include <exception>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace gateway_test {

// Where a client finds the server, trusting only the test CA.
backend_client::Endpoint endpointOf(const devserver::gateway::GatewayServer& server,
                                    const QString& host = QStringLiteral("127.0.0.1"));

// Everything the log holds since the test started.
QString logText();

// Runs the event loop until the task ends and returns its result, rethrowing its exception.
// A task that has not ended after the limit fails the test (std::nullopt).
template <class T>
std::optional<T> await(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20));

// A local gateway and analytics collector per test, and a client built for the gateway
// without a token.
class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override;

    // The events of that name the collector has received, once there are at least `count` of
    // them; fewer fail the test.
    QList<AnalyticsCollector::Hit> events(const QString& name, qsizetype count = 1);

    AnalyticsCollector collector;
    std::unique_ptr<devserver::gateway::GatewayServer> server;
};

template <class T>
std::optional<T> await(QCoro::Task<T> task, std::chrono::milliseconds limit) {
    try {
        return await_task::result(std::move(task), {.total = limit});
    } catch (const await_task::TimeLimitExceeded& timeout) {
        ADD_FAILURE() << timeout.what();
        return std::nullopt;
    }
}

} // namespace gateway_test
