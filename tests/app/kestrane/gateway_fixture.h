#pragma once

#include "app/kestrane/backend_client.h"
#include "devserver/analytics/analytics_collector.h"
#include "devserver/gateway/gateway_server.h"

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

// Everything the log holds so far.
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

    // The events of that name the collector has received so far, waiting until there are
    // at least `count` of them (or the wait gives up).
    QList<AnalyticsCollector::Hit> events(const QString& name, qsizetype count = 1);

    AnalyticsCollector collector;
    std::unique_ptr<devserver::gateway::GatewayServer> server;
};

namespace detail {

template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <class T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        outcome->value = co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

} // namespace detail

template <class T>
std::optional<T> await(QCoro::Task<T> task, std::chrono::milliseconds limit) {
    auto outcome = std::make_shared<detail::Outcome<T>>();
    detail::capture(std::move(task), outcome);
    if (!detail::waitUntil([&outcome] { return outcome->done; }, limit)) {
        ADD_FAILURE() << "the task did not end in time";
        return std::nullopt;
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    return std::move(outcome->value);
}

} // namespace gateway_test
