/*
 * Sets up a local gateway, a log and an analytics collector for a test, and reads back what they
 * recorded. SetUp() builds them in order of dependence, ending with the client, which needs the
 * server's port. Tests then drive the client and check the results through logText() and events().
 */
#include "tests/app/kestrane/gateway_fixture.h"

#include "app/utils/analytics/ga_event.h"
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "devserver/tls/test_ca.h"

#include <QFile>

namespace gateway_test {

backend_client::Endpoint endpointOf(const devserver::gateway::GatewayServer& server, const QString& host) {
    return {host, server.port(), QByteArray::fromStdString(devserver::tls::caPem())};
}

// Flushes first so that buffered lines are in the file. A log that cannot be opened reads as empty
// text.
QString logText() {
    logger::flush();
    QFile file(path::applicationSupportDirectory() + "/log.txt");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void GatewayTest::SetUp() {
    ASSERT_TRUE(path::initialize());
    logger::restartForTests();
    DeploymentSettings settings;
    settings.analyticsCollector = collector.baseUrl();
    GAEvent::initialize(std::nullopt, settings, QStringLiteral("en_US"));
    server = std::make_unique<devserver::gateway::GatewayServer>();
    backend_client::initializeBackendClient(endpointOf(*server));
}

QList<AnalyticsCollector::Hit> GatewayTest::events(const QString& name, qsizetype count) {
    QList<AnalyticsCollector::Hit> named;
    // Runs again on each poll, so it starts from an empty list; otherwise hits already seen would
    // be counted twice.
    const auto collect = [&] {
        named.clear();
        for (const AnalyticsCollector::Hit& hit : collector.hits()) {
            if (hit.parameter(QStringLiteral("en")) == name) {
                named.append(hit);
            }
        }
        return named.size() >= count;
    };
    EXPECT_TRUE(test_wait::until(collect)) << named.size() << " of " << count << " " << name.toStdString();
    return named;
}

} // namespace gateway_test
