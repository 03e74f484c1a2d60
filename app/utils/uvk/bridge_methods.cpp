/*
 * Builds the table of methods that the game player may call, each with its answer mode, its
 * function and the value that stands for failure. The share link, user id and analytics methods
 * are implemented here, while the chat and relation ones come from chat_bridge. Those are wrapped,
 * once the table is complete, in a check that runs at each call, so a chat session that comes or
 * goes later is noticed.
 */
#include "app/utils/uvk/bridge_methods.h"

#include "app/global/store/global_store.h"
#include "app/global/wemble/wemble_session.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/uvk/chat_bridge_methods.h"

#include <cstdio>
#include <stdexcept>

namespace uvk {

namespace {

// A text, or a number's decimal text; none for any other value.
std::optional<QString> asText(const Json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_number()) {
        return QString::fromStdString(value.dump());
    }
    return std::nullopt;
}

QCoro::Task<Json> currentUserId(const Json&, int64_t) {
    // Without a signed-in user an empty id would still be a JSON string, not null, so an atOnce
    // answer is sent for it as well.
    co_return app::globalStore().signedInUserId().toStdString();
}

QCoro::Task<Json> analyticsUniversal(const Json& arguments, int64_t) {
    // A missing first argument is turned into a null value, which asText refuses, so it ends in
    // the same error as one of the wrong type. A number is accepted as the event's name.
    const std::optional<QString> event =
        asText(arguments.is_array() && !arguments.empty() ? arguments[0] : Json());
    if (!event) {
        throw BridgeArgumentError(0, "a text");
    }
    const auto attributes = analyticsAttributes(listArgument(arguments, 1), listArgument(arguments, 2));
    if (attributes) {
        GAEvent().custom(*event, *attributes).send();
    }
    co_return Json();
}

} // namespace

QString spaceShareLink(const DeploymentSettings& settings, const QString& environment,
                       const QString& spaceId) {
    return settings.webSite(environment) + "/app/spaces/" + spaceId;
}

std::optional<QList<QPair<QString, QString>>> analyticsAttributes(const Json& keys, const Json& values) {
    if (keys.size() != values.size()) {
        std::fputs("Warning: Launcher analyticsUniversal passed key-values can NOT MATCH.\n", stdout);
        std::fflush(stdout);
        return std::nullopt;
    }
    QList<QPair<QString, QString>> attributes{{"field", "launcher"}};
    for (size_t i = 0; i < keys.size(); ++i) {
        std::optional<QString> key = asText(keys[i]);
        const std::optional<QString> value = asText(values[i]);
        if (!key || !value) {
            continue;
        }
        // Done before the search below, so "score_int" and "score" are one attribute. Keys
        // ["level_int", "field"] with values [3, "x"] give field = "x", level = "3": the first
        // pair is appended, the second overwrites the initial "launcher" where it stands.
        if (key->endsWith("_int")) {
            key->chop(4);
        }
        const auto existing = std::find_if(attributes.begin(), attributes.end(),
                                           [&](const auto& attribute) { return attribute.first == *key; });
        if (existing != attributes.end()) {
            existing->second = *value;
        } else {
            attributes.append({*key, *value});
        }
    }
    return attributes;
}

BridgeMethods bridgeMethods(const DeploymentSettings& settings, const QString& environment) {
    using Answer = BridgeMethod::Answer;
    // Settings and environment are captured by value because the table outlives this call. The
    // body has no co_await, so the captures and the `arguments` reference are read before the call
    // returns; keep it so, or copy them first.
    const auto shareLink = [settings, environment](const Json& arguments, int64_t) -> QCoro::Task<Json> {
        co_return spaceShareLink(settings, environment, textArgument(arguments, 0)).toStdString();
    };
    using namespace chat_bridge;
    BridgeMethods methods{
        {"uvk_current_user_id", Answer::atOnce, currentUserId, Json()},
        {"uvk_text_chat_post_subs_zone_message", Answer::later, textChatPostSubZoneMessage, 0},
        {"uvk_relation_request_friend", Answer::later, relationRequestFriend, 0},
        {"uvk_relation_get_friends", Answer::later, relationGetFriends, Json()},
        {"uvk_relation_get_blocked", Answer::later, relationGetBlocked, Json()},
        {"uvk_text_chat_send_invitation", Answer::later, textChatSendInvitation, Json()},
        {"uvk_team_up_share_link", Answer::atOnce, shareLink, Json()},
        {"uvk_analytics_universal", Answer::none, analyticsUniversal, Json()},
        {"uvk_text_chat_post_message", Answer::later, textChatPostMessage, ""},
        {"uvk_text_chat_get_recent_channels", Answer::none, textChatGetRecentChannels, Json()},
        {"uvk_text_chat_get_history_record", Answer::later, textChatGetHistoryRecord, Json()},
        {"uvk_relation_get_friend_request", Answer::none, relationGetFriendRequest, Json()},
        {"uvk_relation_remove_friend", Answer::none, relationRemoveFriend, Json()},
        {"uvk_relation_accept_friend_request", Answer::later, relationAcceptFriendRequest, Json()},
        {"uvk_relation_reject_friend_request", Answer::none, relationRejectFriendRequest, Json()},
        {"uvk_text_chat_request_stranger", Answer::later, textChatRequestStranger, "error"},
    };
    // Without a chat session every chat call fails with the reason, before it reads or sends.
    for (BridgeMethod& method : methods) {
        // The name's prefix alone decides which methods are guarded. A new method that needs the
        // chat session must start with one of these two, or it will run without the check.
        if (method.name.startsWith("uvk_text_chat_") || method.name.startsWith("uvk_relation_")) {
            // The old function is moved into the capture before the assignment, so the wrapper
            // calls the original and not itself. The exception leaves the call directly, before
            // there is a task to await.
            method.run = [run = std::move(method.run)](const Json& arguments, int64_t peer) {
                if (const std::optional<QString> reason = wemble_session::unavailableReason()) {
                    throw std::runtime_error(reason->toStdString());
                }
                return run(arguments, peer);
            };
        }
    }
    return methods;
}

} // namespace uvk
