/*
 * Builds request messages from Qt values and turns a protobuf timestamp into a QDateTime. Each
 * factory fills a fresh message and returns it by value, so nothing is shared and calls need no
 * order. Text goes through one UTF-8 conversion and lists through one appending helper, while
 * several requests holding a single id share two templates. Optional parameters reach a setter
 * only when they hold a value, which keeps "not given" apart from "given but empty".
 */
#include "app/kestrane/requests.h"

namespace kestrane {

namespace {

// Protobuf string fields must hold UTF-8, which is what toStdString produces. A null QString and
// an empty one both become an empty std::string, so that difference is lost here.
std::string utf8(const QString& text) { return text.toStdString(); }

// Adds behind whatever the field already holds, keeping the order and any duplicates. An empty
// list adds nothing, and a repeated field without elements takes no space in the encoded message.
void append(google::protobuf::RepeatedPtrField<std::string>* field, const QStringList& values) {
    for (const QString& value : values) {
        field->Add(utf8(value));
    }
}

// The many requests that carry nothing but the id of one space.
template <typename Args>
Args withGameId(const QString& gameId) {
    Args args;
    args.set_gameid(utf8(gameId));
    return args;
}

// Setter names follow the message's field names, so messages with an id field need this second
// template; using it for a type without set_id fails to compile.
template <typename Args>
Args withId(const QString& id) {
    Args args;
    args.set_id(utf8(id));
    return args;
}

} // namespace

SignInArgs makeSignInArgs(const std::optional<QString>& email, const std::optional<QString>& password) {
    SignInArgs args;
    if (email) {
        args.set_email(utf8(*email));
    }
    if (password) {
        args.set_password(utf8(*password));
    }
    return args;
}

CheckTokenArgs makeCheckTokenArgs(const std::optional<QString>& accessToken) {
    CheckTokenArgs args;
    if (accessToken) {
        args.set_accesstoken(utf8(*accessToken));
    }
    return args;
}

RequestTokenArgs makeRequestTokenArgs(RequestTokenArgs::Client client) {
    RequestTokenArgs args;
    args.set_client(client);
    return args;
}

GetProfileArgs makeGetProfileArgs(const QString& id, const QString& type) {
    GetProfileArgs args;
    args.set_id(utf8(id));
    args.set_type(utf8(type));
    return args;
}

ChangeUsernameArgs makeChangeUsernameArgs(const QString& userId, const QString& username) {
    ChangeUsernameArgs args;
    args.set_userid(utf8(userId));
    args.set_username(utf8(username));
    return args;
}

ChangeUserInfoArgs makeChangeUserInfoArgs(const QString& nickname, const QString& description) {
    ChangeUserInfoArgs args;
    args.set_nickname(utf8(nickname));
    args.set_description(utf8(description));
    return args;
}

GetDesktopVersionArgs makeGetDesktopVersionArgs(GetDesktopVersionArgs::Platform platform) {
    GetDesktopVersionArgs args;
    args.set_platform(platform);
    return args;
}

FeedbackArgs makeFeedbackArgs(const QString& email, const QString& category, const QString& message,
                              const QString& version, const QStringList& screenshots) {
    FeedbackArgs args;
    args.set_email(utf8(email));
    args.set_category(utf8(category));
    args.set_message(utf8(message));
    args.set_version(utf8(version));
    append(args.mutable_screenshots(), screenshots);
    args.set_type("DESKTOP");
    return args;
}

GetMediaPresignedUrlArgs makeGetMediaPresignedUrlArgs(const QString& fileName) {
    GetMediaPresignedUrlArgs args;
    args.set_filename(utf8(fileName));
    return args;
}

GetTemplateArgs makeGetTemplateArgs(int start, int count) {
    GetTemplateArgs args;
    args.set_orderby(OrderBy::priority);
    args.set_asc(false);
    args.set_start(start);
    args.set_count(count);
    return args;
}

ExploreGamesArgs makeExploreGamesArgs(int start, int count) {
    ExploreGamesArgs args;
    args.set_start(start);
    args.set_count(count);
    return args;
}

GetGamesArgs makeGetGamesArgs(const QString& userId, const QString& type) {
    GetGamesArgs args;
    args.set_userid(utf8(userId));
    args.set_type(utf8(type));
    return args;
}

GetGameByIdArgs makeGetGameByIdArgs(const std::optional<QString>& gameId) {
    GetGameByIdArgs args;
    // withGameId cannot serve here because it sets the field unconditionally; std::nullopt has to
    // leave gameId unset.
    if (gameId) {
        args.set_gameid(utf8(*gameId));
    }
    return args;
}

GetGameByUuidArgs makeGetGameByUuidArgs(const QString& uuid) {
    GetGameByUuidArgs args;
    args.set_uuid(utf8(uuid));
    return args;
}

SearchGameByIdArgs makeSearchGameByIdArgs(const QString& gameId) {
    return withGameId<SearchGameByIdArgs>(gameId);
}

IncreaseGameViewCountArgs makeIncreaseGameViewCountArgs(const QString& gameId) {
    return withGameId<IncreaseGameViewCountArgs>(gameId);
}

DeleteDraftGameArgs makeDeleteDraftGameArgs(const QString& id) { return withId<DeleteDraftGameArgs>(id); }

DeleteGameArgs makeDeleteGameArgs(const QString& id) { return withId<DeleteGameArgs>(id); }

PublishDraftGameArgs makePublishDraftGameArgs(const QString& gameId) {
    return withGameId<PublishDraftGameArgs>(gameId);
}

DeprecatePublishGameArgs makeDeprecatePublishGameArgs(const QString& gameId) {
    return withGameId<DeprecatePublishGameArgs>(gameId);
}

BackupToDraftGameArgs makeBackupToDraftGameArgs(const QString& gameId) {
    return withGameId<BackupToDraftGameArgs>(gameId);
}

RefreshGuidArgs makeRefreshGuidArgs(const QString& gameId) { return withGameId<RefreshGuidArgs>(gameId); }

BatchDeleteGameArgs makeBatchDeleteGameArgs(const QStringList& gameIds) {
    BatchDeleteGameArgs args;
    append(args.mutable_gameids(), gameIds);
    return args;
}

// Plain fields are written even where the edit kept its default: an untouched description goes out
// as empty text and an untouched maxPlayer as 0. Empty lists leave no trace in the encoding, so a
// receiver cannot tell them from lists never filled.
UpdateGameInfoArgs makeUpdateGameInfoArgs(const GameInfoEdit& edit) {
    UpdateGameInfoArgs args;
    args.set_id(utf8(edit.id));
    args.set_name(utf8(edit.name));
    append(args.mutable_defaulturl(), edit.defaultUrl);
    append(args.mutable_desktopurl(), edit.desktopUrl);
    append(args.mutable_mobileurl(), edit.mobileUrl);
    args.set_description(utf8(edit.description));
    append(args.mutable_tag(), edit.tag);
    args.set_maxplayer(edit.maxPlayer);
    return args;
}

GetGameItemsArgs makeGetGameItemsArgs(const QString& gameId, const QString& userId) {
    GetGameItemsArgs args;
    args.set_gameid(utf8(gameId));
    args.set_userid(utf8(userId));
    return args;
}

GrantGameAssetsArgs makeGrantGameAssetsArgs(const QString& userId, const QStringList& itemIds) {
    GrantGameAssetsArgs args;
    args.set_userid(utf8(userId));
    append(args.mutable_itemid(), itemIds);
    return args;
}

Media makeMedia(const QString& url) {
    Media media;
    media.set_mime("image/jpeg");
    media.set_url(utf8(url));
    return media;
}

QDateTime toDateTime(const google::protobuf::Timestamp& timestamp) {
    // The range a timestamp may hold, 0001-01-01 to 9999-12-31; outside it the milliseconds
    // would overflow.
    constexpr qint64 minSeconds = -62'135'596'800;
    // Both bounds are inclusive. At the upper one, 999,999,999 nanos give 253,402,300,799,999
    // milliseconds, still inside the year 9999 and far below the qint64 limit.
    constexpr qint64 maxSeconds = 253'402'300'799;
    if (timestamp.seconds() < minSeconds || timestamp.seconds() > maxSeconds) {
        return {};
    }
    // Nanos count forward in time even before 1970: seconds -1 with nanos 500,000,000 gives -1000
    // + 500 = -500, half a second before the epoch. The division drops anything finer than a
    // millisecond, so 1,999,999 nanos add 1.
    const qint64 milliseconds = timestamp.seconds() * 1000 + timestamp.nanos() / 1'000'000;
    // The count is measured from the UTC epoch whatever the last argument; Qt::UTC makes the date
    // and clock fields read in UTC instead of local time.
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

} // namespace kestrane
