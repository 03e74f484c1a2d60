#pragma once

#include "app/wemble/proto/wemble.pb.h"

namespace wemble {

// The kind of result a chat response carries: one value per field of its result oneof,
// named as the field, and notSet for a response without a result.
enum class Response_Result {
    notSet,
    pong,
    error,
    empty,
    blunt,
    version,
    thirdPartyAppId,
    friendRequest,
    contacts,
    friendRequests,
    contactUpdate,
    updatedContacts,
    strangerRequest,
    userStates,
    friendRequestsWithdraw,
    blocked,
    contactsAnyone,
    channels,
    channelMembers,
    channel,
    joiningEvents,
    messageCreated,
    updatedMessages,
    zone,
    subZone,
    subZoneMessageCreated,
    periodToken,
    tempGroup,
    tempGroupMessageCreated,
    tempGroups,
    thirdPartyToken,
};

Response_Result whichResult(const Wemble::Response& response);

// True when the response reports a failure (its result is the error field).
bool hasError(const Wemble::Response& response);

} // namespace wemble
