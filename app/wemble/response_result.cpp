/*
 * Turns the result oneof of a chat response into a Response_Result by looking its case number up
 * in a constant table. hasError asks the oneof directly and needs no table row.
 */
#include "app/wemble/response_result.h"

#include <algorithm>
#include <array>
#include <utility>

namespace wemble {

namespace {

using R = Response_Result;

// Field number of each result field; a number missing here (0 included) is notSet.
constexpr std::array<std::pair<int, Response_Result>, 30> resultByFieldNumber{{
    {4, R::pong},
    {5, R::error},
    {6, R::empty},
    {7, R::blunt},
    {8, R::version},
    {9, R::thirdPartyAppId},
    {0x1000, R::friendRequest},
    {0x1001, R::contacts},
    {0x1002, R::friendRequests},
    {0x1003, R::contactUpdate},
    {0x1004, R::updatedContacts},
    {0x1005, R::strangerRequest},
    {0x1006, R::userStates},
    {0x1007, R::friendRequestsWithdraw},
    {0x1008, R::blocked},
    {0x1011, R::contactsAnyone},
    {0x3000, R::channels},
    {0x3001, R::channelMembers},
    {0x3002, R::channel},
    {0x3003, R::joiningEvents},
    {0x4000, R::messageCreated},
    {0x4001, R::updatedMessages},
    {0x5000, R::zone},
    {0x5001, R::subZone},
    {0x5002, R::subZoneMessageCreated},
    {0x6000, R::periodToken},
    {0x7000, R::tempGroup},
    {0x7001, R::tempGroupMessageCreated},
    {0x7002, R::tempGroups},
    {0x7003, R::thirdPartyToken},
}};

} // namespace

Response_Result whichResult(const Wemble::Response& response) {
    // The generated case enum has the field numbers as its values, so the cast gives the table's
    // key. A oneof field without a row in the table comes out as notSet, just like a response with
    // no result.
    const int number = static_cast<int>(response.result_case());
    // With field 0x3002 set the search stops at channel; with no result the number is 0, no row
    // matches and the end iterator becomes notSet.
    const auto found = std::find_if(resultByFieldNumber.begin(), resultByFieldNumber.end(),
                                    [number](const auto& entry) { return entry.first == number; });
    return found == resultByFieldNumber.end() ? Response_Result::notSet : found->second;
}

bool hasError(const Wemble::Response& response) { return response.result_case() == Wemble::Response::kError; }

} // namespace wemble
