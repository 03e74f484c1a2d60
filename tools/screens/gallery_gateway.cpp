/*
 * Runs one development gateway inside the gallery process and points the backend client at it, so
 * that pages make their usual calls and shots decide the answers through the server returned here.
 * The first call does the whole setup, and later calls return the same server. The presence
 * services are separate from it and answer without the gateway.
 */
#include "tools/screens/gallery_gateway.h"

#include "app/kestrane/backend_client.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/package_info.h"
#include "app/utils/path.h"
#include "devserver/tls/test_ca.h"

namespace screens {

devserver::gateway::GatewayServer& galleryGateway() {
    static devserver::gateway::GatewayServer* server = [] {
        path::initialize();
        package_info::initPackageInfo();
        // Pages send analytics events; the gallery's go to a closed local port.
        DeploymentSettings settings;
        settings.analyticsCollector = QStringLiteral("http://127.0.0.1:9");
        GAEvent::initialize(std::nullopt, settings, QStringLiteral("en_US"));
        // The server comes before the client, which needs its port.
        auto* started = new devserver::gateway::GatewayServer;
        backend_client::initializeBackendClient({QStringLiteral("localhost"), started->port(),
                                                 QByteArray::fromStdString(devserver::tls::caPem())});
        return started;
    }();
    return *server;
}

MainPageServices onlineServices() {
    MainPageServices services;
    services.ownPresence = [] {
        return Wemble::UserStateTypeOnline;
    };
    services.otherUserState = [](QString) -> QCoro::Task<Wemble::UserStateType> {
        co_return Wemble::UserStateTypeOnline;
    };
    return services;
}

} // namespace screens
