#pragma once

#include "app/wemble/proto/message.pb.h"

#include <string>

namespace wemble {

inline constexpr char invitationMime[] = "application/drom+ingame";

// The media metadata of an invitation to play a space, with its three properties in the
// order the receiving game player expects.
Wemble::MessageMeta invitationMeta(const std::string& spaceId, const std::string& hostUser,
                                   const std::string& gameName, const std::string& roomName);

} // namespace wemble
