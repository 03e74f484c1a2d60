#pragma once

#include "devserver/gateway/gateway_server.h"

// The development gateway the gallery's pages talk to: started on first use inside the gallery
// process, with the gateway client pointed at it.
namespace screens {

devserver::gateway::GatewayServer& galleryGateway();

} // namespace screens
