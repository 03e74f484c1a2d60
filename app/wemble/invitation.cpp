/*
 * Fills a media metadata message from four strings: a fixed MIME type, the space id as object id,
 * and three property entries.
 */
#include "app/wemble/invitation.h"

#include "app/wemble/map_entries.h"

namespace wemble {

Wemble::MessageMeta invitationMeta(const std::string& spaceId, const std::string& hostUser,
                                   const std::string& gameName, const std::string& roomName) {
    Wemble::MessageMeta meta;
    meta.set_mime(invitationMime);
    meta.set_objectid(spaceId);
    // The list starts empty, so these calls append and their order becomes the entry order.
    putEntry(*meta.mutable_extendedproperties(), "hostUser", hostUser);
    putEntry(*meta.mutable_extendedproperties(), "gameName", gameName);
    putEntry(*meta.mutable_extendedproperties(), "roomName", roomName);
    return meta;
}

} // namespace wemble
