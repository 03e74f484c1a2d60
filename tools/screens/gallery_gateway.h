#pragma once

#include "app/view/main_view/store/main_page_services.h"
#include "devserver/gateway/gateway_server.h"

// The development gateway the gallery's pages talk to: started on first use inside the gallery
// process, with the gateway client pointed at it.
namespace screens {

devserver::gateway::GatewayServer& galleryGateway();

// What a main-page store of the gallery is given: everyone shows as online.
MainPageServices onlineServices();

} // namespace screens
