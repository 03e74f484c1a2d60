#pragma once

#include "app/kestrane/proto/gateway.pb.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

// Factories of the gateway requests, each setting exactly the fields its callers give (a
// given value travels even when it equals the default). Fields they leave out stay absent
// from the encoded request. Requests without a factory (GetUserArgs, CreateDraftGameArgs)
// are built empty and filled by their callers: GetUserArgs.userId, and CreateDraftGameArgs
// name and categoryId but never category.
//
// Success flags of the replies: `succeed` for CreateDraftGame, DeleteDraftGame,
// PublishDraftGame, DeprecatePublishGame, DeleteGame and UpdateGameInfo; `valid` for
// CheckToken; `success` for the others that have one. SearchGameByIdReply has the flag at
// field 2, every other reply at field 1.
namespace kestrane {

// Identity and users.
SignInArgs makeSignInArgs(const std::optional<QString>& email, const std::optional<QString>& password);
CheckTokenArgs makeCheckTokenArgs(const std::optional<QString>& accessToken);
RequestTokenArgs makeRequestTokenArgs(RequestTokenArgs::Client client);
GetProfileArgs makeGetProfileArgs(const QString& id, const QString& type);
ChangeUsernameArgs makeChangeUsernameArgs(const QString& userId, const QString& username);
// userId is never set: the service takes the user from the session.
ChangeUserInfoArgs makeChangeUserInfoArgs(const QString& nickname, const QString& description);

// Application, media and templates.
GetDesktopVersionArgs makeGetDesktopVersionArgs(GetDesktopVersionArgs::Platform platform);
// type is always "DESKTOP".
FeedbackArgs makeFeedbackArgs(const QString& email, const QString& category, const QString& message,
                              const QString& version, const QStringList& screenshots);
GetMediaPresignedUrlArgs makeGetMediaPresignedUrlArgs(const QString& fileName);
// Always ordered by priority, descending.
GetTemplateArgs makeGetTemplateArgs(int start, int count);

// Spaces. The explore page asks for its page size less one; that is the caller's count.
ExploreGamesArgs makeExploreGamesArgs(int start, int count);
GetGamesArgs makeGetGamesArgs(const QString& userId, const QString& type);
GetGameByIdArgs makeGetGameByIdArgs(const std::optional<QString>& gameId);
GetGameByUuidArgs makeGetGameByUuidArgs(const QString& uuid);
SearchGameByIdArgs makeSearchGameByIdArgs(const QString& gameId);
IncreaseGameViewCountArgs makeIncreaseGameViewCountArgs(const QString& gameId);
DeleteDraftGameArgs makeDeleteDraftGameArgs(const QString& id);
DeleteGameArgs makeDeleteGameArgs(const QString& id);
PublishDraftGameArgs makePublishDraftGameArgs(const QString& gameId);
DeprecatePublishGameArgs makeDeprecatePublishGameArgs(const QString& gameId);
BackupToDraftGameArgs makeBackupToDraftGameArgs(const QString& gameId);
RefreshGuidArgs makeRefreshGuidArgs(const QString& gameId);
BatchDeleteGameArgs makeBatchDeleteGameArgs(const QStringList& gameIds);

struct GameInfoEdit {
    QString id;
    QString name;
    QStringList defaultUrl;
    QStringList desktopUrl;
    QStringList mobileUrl;
    QString description;
    QStringList tag; // the launcher sends it empty
    int maxPlayer = 0;
};
UpdateGameInfoArgs makeUpdateGameInfoArgs(const GameInfoEdit& edit);

GetGameItemsArgs makeGetGameItemsArgs(const QString& gameId, const QString& userId);
GrantGameAssetsArgs makeGrantGameAssetsArgs(const QString& userId, const QStringList& itemIds);

// A screenshot the launcher records itself: mime "image/jpeg".
Media makeMedia(const QString& url);

// The time in UTC; an unset timestamp reads as the Unix epoch, one outside the years 1 to
// 9999 as an invalid date-time.
QDateTime toDateTime(const google::protobuf::Timestamp& timestamp);

} // namespace kestrane
