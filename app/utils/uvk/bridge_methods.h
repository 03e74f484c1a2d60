#pragma once

#include "app/utils/settings.h"
#include "app/utils/uvk/bridge_method.h"

#include <QString>

namespace uvk {

// The methods served to the game player, in the order they are registered.
BridgeMethods bridgeMethods(const DeploymentSettings& settings, const QString& environment);

// The web page of a space: the environment's web site, "/app/spaces/" and the id.
QString spaceShareLink(const DeploymentSettings& settings, const QString& environment,
                       const QString& spaceId);

// The attributes of a game player's analytics event: "field" = "launcher", then each key
// (without a final "_int") with its value; a later key replaces an earlier one in place.
// Keys and values are texts: numbers become their decimal text, any other pair is left out.
// None, with the warning printed, when the two lists differ in length.
std::optional<QList<QPair<QString, QString>>> analyticsAttributes(const Json& keys, const Json& values);

} // namespace uvk
