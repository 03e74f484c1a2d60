#pragma once

#include "app/kestrane/gateway_call.h"
#include "app/kestrane/proto/gateway.pb.h"
#include "app/transport/transport.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrane {

// Metadata every call of one client carries: (lower-case key, value) pairs.
using CallMetadata = std::vector<std::pair<std::string, std::string>>;

// The launcher's stub of the service "Gateway". Each method starts the call, with the
// client's metadata and no deadline, and returns its handle; while the channel is still being
// made the request waits for it, without holding up the caller. Completions are handed to the
// main thread, which must be the thread that builds the client (std::logic_error otherwise).
// Running calls are kept in the hub (one of its own unless given); once the hub is shut down,
// every call fails with applicationEndedStatus() before it reaches the service.
class GatewayClient {
public:
    GatewayClient(std::shared_ptr<transport::PendingChannel> channel, CallMetadata metadata,
                  std::shared_ptr<CallHub> hub = nullptr);

    GatewayCall<SignInReply> signIn(const SignInArgs& request);
    GatewayCall<CheckTokenReply> checkToken(const CheckTokenArgs& request);
    GatewayCall<GetUserReply> getUser(const GetUserArgs& request);
    GatewayCall<RequestTokenReply> requestToken(const RequestTokenArgs& request);
    GatewayCall<GetProfileReply> getProfile(const GetProfileArgs& request);
    GatewayCall<ChangeUsernameReply> changeUsername(const ChangeUsernameArgs& request);
    GatewayCall<ChangeUserInfoReply> changeUserInfo(const ChangeUserInfoArgs& request);
    GatewayCall<GetDesktopVersionReply> getDesktopVersion(const GetDesktopVersionArgs& request);
    GatewayCall<FeedbackReply> feedback(const FeedbackArgs& request);
    GatewayCall<GetMediaPresignedUrlReply> getMediaPresignedUrl(const GetMediaPresignedUrlArgs& request);
    GatewayCall<GetTemplateReply> getTemplates(const GetTemplateArgs& request);
    GatewayCall<ExploreGamesReply> exploreGames(const ExploreGamesArgs& request);
    GatewayCall<GetGamesReply> getGames(const GetGamesArgs& request);
    GatewayCall<GetGameByIdReply> getGameById(const GetGameByIdArgs& request);
    GatewayCall<GetGameByUuidReply> getGameByUuid(const GetGameByUuidArgs& request);
    GatewayCall<SearchGameByIdReply> searchGameById(const SearchGameByIdArgs& request);
    GatewayCall<IncreaseGameViewCountReply> increaseGameViewCount(const IncreaseGameViewCountArgs& request);
    GatewayCall<CreateDraftGameReply> createDraftGame(const CreateDraftGameArgs& request);
    GatewayCall<DeleteDraftGameReply> deleteDraftGame(const DeleteDraftGameArgs& request);
    GatewayCall<PublishDraftGameReply> publishDraftGame(const PublishDraftGameArgs& request);
    GatewayCall<DeprecatePublishGameReply> deprecatePublishGame(const DeprecatePublishGameArgs& request);
    GatewayCall<BackupToDraftGameReply> backupToDraftGame(const BackupToDraftGameArgs& request);
    GatewayCall<DeleteGameReply> deleteGame(const DeleteGameArgs& request);
    GatewayCall<BatchDeleteGameReply> batchDeleteGame(const BatchDeleteGameArgs& request);
    GatewayCall<UpdateGameInfoReply> updateGameInfo(const UpdateGameInfoArgs& request);
    GatewayCall<RefreshGuidReply> refreshGuid(const RefreshGuidArgs& request);
    GatewayCall<GetGameItemsReply> getGameItems(const GetGameItemsArgs& request);
    GatewayCall<GrantGameAssetsReply> grantGameAssets(const GrantGameAssetsArgs& request);

private:
    template <class Reply, class Request>
    GatewayCall<Reply> start(const char* methodPath, const Request& request);

    std::shared_ptr<transport::PendingChannel> channel_;
    CallMetadata metadata_;
    MainThreadHandOff<QCoreApplication> mainThread_;
    std::shared_ptr<CallHub> hub_;
};

} // namespace kestrane
