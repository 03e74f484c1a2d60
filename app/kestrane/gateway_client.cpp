/*
 * Starts every gateway call through one template, start(), to which the public methods add only a
 * method path and a reply type. A call serializes its request, waits for the channel, goes out
 * with the client's metadata, and has its answer parsed into a reply object that the returned
 * handle already shares. Whatever the outcome, a call that got past the shutdown check ends
 * through CallCore::completeFromAnyThread, so callers see cancellation, a failed connection and a
 * refused request in the same way, as a status. The hub keeps track of started calls so that
 * shutting it down can end them.
 */
#include "app/kestrane/gateway_client.h"

#include <QThread>
#include <stdexcept>

namespace kestrane {

namespace {

// Gives the application object only to a caller on its own thread. With no application, or from
// another thread, it throws, so no client can be built whose completions would have nowhere to go.
QCoreApplication* mainThreadApplication() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread()) {
        throw std::logic_error("the gateway client belongs to the application's main thread");
    }
    return application;
}

} // namespace

// The thread check runs while mainThread_ is initialised, so a wrong thread makes construction
// fail. Without a hub from the caller the client makes its own, and hub_ is therefore never null.
GatewayClient::GatewayClient(std::shared_ptr<transport::PendingChannel> channel, CallMetadata metadata,
                             std::shared_ptr<CallHub> hub)
    : channel_(std::move(channel)), metadata_(std::move(metadata)), mainThread_(mainThreadApplication()),
      hub_(hub ? std::move(hub) : std::make_shared<CallHub>()) {}

// Defined in this source file, so the methods that use it have to stay here as well. The reply
// object is created up front and filled in later; it holds meaningful data only once the call has
// ended with OK.
template <class Reply, class Request>
GatewayCall<Reply> GatewayClient::start(const char* methodPath, const Request& request) {
    auto core = std::make_shared<detail::CallCore>(QString::fromLatin1(methodPath), mainThread_);
    auto reply = std::make_shared<Reply>();
    if (hub_->isShutDown()) {
        // The core is finished before the handle exists, so awaiting it does not suspend and
        // throws CallError straight away. Such a call is neither timed, logged nor added to the
        // hub.
        core->abandon(applicationEndedStatus());
        return GatewayCall<Reply>(std::move(core), std::move(reply));
    }
    // The clock starts before the wait for the channel, so the reported latency includes
    // connection time.
    core->markStarted();
    // The request is turned into bytes now, so the caller's object need not outlive this function.
    // The lambda is mutable because it later moves those bytes out.
    channel_->whenReady([core, reply, method = std::string(methodPath), bytes = request.SerializeAsString(),
                         metadata = metadata_](const std::shared_ptr<transport::Channel>& channel,
                                               const QString& failure) mutable {
        // A call cancelled while the channel was still being made ends here, before its request is
        // handed to the channel.
        if (core->isCancelled()) {
            detail::CallCore::completeFromAnyThread(core,
                                                    grpc::Status(grpc::StatusCode::CANCELLED, "Cancelled"));
            return;
        }
        if (!channel) {
            // UNAVAILABLE matters to callers: errorTextFor turns it into kNetworkError, so
            // Wrapper::offline() holds for a channel that could not be made.
            detail::CallCore::completeFromAnyThread(
                core, grpc::Status(grpc::StatusCode::UNAVAILABLE, failure.toStdString()));
            return;
        }
        core->attach(channel->call(
            method, metadata, std::move(bytes),
            [core, reply](const transport::Status& status, const std::string& answer) {
                grpc::Status outcome(static_cast<grpc::StatusCode>(status.code), status.message);
                // Only an OK answer is parsed. Bytes that do not parse turn the success into
                // INTERNAL, so a waiter never receives a half-filled reply as a good one.
                if (outcome.ok() && !reply->ParseFromString(answer)) {
                    outcome = grpc::Status(grpc::StatusCode::INTERNAL, "the reply could not be parsed");
                }
                detail::CallCore::completeFromAnyThread(core, std::move(outcome));
            }));
    });
    // The hub keeps only a weak reference; the callbacks and the handle own the core.
    hub_->add(core);
    return GatewayCall<Reply>(std::move(core), std::move(reply));
}

// The path is both what the channel is asked to call and the name under which latency and failures
// are reported, so changing it changes the logs and analytics too.
GatewayCall<SignInReply> GatewayClient::signIn(const SignInArgs& request) {
    return start<SignInReply>("/Gateway/SignIn", request);
}

GatewayCall<CheckTokenReply> GatewayClient::checkToken(const CheckTokenArgs& request) {
    return start<CheckTokenReply>("/Gateway/CheckToken", request);
}

GatewayCall<GetUserReply> GatewayClient::getUser(const GetUserArgs& request) {
    return start<GetUserReply>("/Gateway/GetUser", request);
}

GatewayCall<RequestTokenReply> GatewayClient::requestToken(const RequestTokenArgs& request) {
    return start<RequestTokenReply>("/Gateway/RequestToken", request);
}

GatewayCall<GetProfileReply> GatewayClient::getProfile(const GetProfileArgs& request) {
    return start<GetProfileReply>("/Gateway/GetProfile", request);
}

GatewayCall<ChangeUsernameReply> GatewayClient::changeUsername(const ChangeUsernameArgs& request) {
    return start<ChangeUsernameReply>("/Gateway/ChangeUsername", request);
}

GatewayCall<ChangeUserInfoReply> GatewayClient::changeUserInfo(const ChangeUserInfoArgs& request) {
    return start<ChangeUserInfoReply>("/Gateway/ChangeUserInfo", request);
}

GatewayCall<GetDesktopVersionReply> GatewayClient::getDesktopVersion(const GetDesktopVersionArgs& request) {
    return start<GetDesktopVersionReply>("/Gateway/GetDesktopVersion", request);
}

GatewayCall<FeedbackReply> GatewayClient::feedback(const FeedbackArgs& request) {
    return start<FeedbackReply>("/Gateway/Feedback", request);
}

GatewayCall<GetMediaPresignedUrlReply>
GatewayClient::getMediaPresignedUrl(const GetMediaPresignedUrlArgs& request) {
    return start<GetMediaPresignedUrlReply>("/Gateway/GetMediaPresignedUrl", request);
}

// The path has the plural GetTemplates while the message types have the singular, so the path
// cannot be derived from the type names.
GatewayCall<GetTemplateReply> GatewayClient::getTemplates(const GetTemplateArgs& request) {
    return start<GetTemplateReply>("/Gateway/GetTemplates", request);
}

GatewayCall<ExploreGamesReply> GatewayClient::exploreGames(const ExploreGamesArgs& request) {
    return start<ExploreGamesReply>("/Gateway/ExploreGames", request);
}

GatewayCall<GetGamesReply> GatewayClient::getGames(const GetGamesArgs& request) {
    return start<GetGamesReply>("/Gateway/GetGames", request);
}

GatewayCall<GetGameByIdReply> GatewayClient::getGameById(const GetGameByIdArgs& request) {
    return start<GetGameByIdReply>("/Gateway/GetGameById", request);
}

GatewayCall<GetGameByUuidReply> GatewayClient::getGameByUuid(const GetGameByUuidArgs& request) {
    return start<GetGameByUuidReply>("/Gateway/GetGameByUuid", request);
}

GatewayCall<SearchGameByIdReply> GatewayClient::searchGameById(const SearchGameByIdArgs& request) {
    return start<SearchGameByIdReply>("/Gateway/SearchGameById", request);
}

// Dropping the returned handle does not cancel the call, as GatewayCall does nothing on
// destruction; only cancel() or the hub's shutdown ends it early.
GatewayCall<IncreaseGameViewCountReply>
GatewayClient::increaseGameViewCount(const IncreaseGameViewCountArgs& request) {
    return start<IncreaseGameViewCountReply>("/Gateway/IncreaseGameViewCount", request);
}

GatewayCall<CreateDraftGameReply> GatewayClient::createDraftGame(const CreateDraftGameArgs& request) {
    return start<CreateDraftGameReply>("/Gateway/CreateDraftGame", request);
}

GatewayCall<DeleteDraftGameReply> GatewayClient::deleteDraftGame(const DeleteDraftGameArgs& request) {
    return start<DeleteDraftGameReply>("/Gateway/DeleteDraftGame", request);
}

GatewayCall<PublishDraftGameReply> GatewayClient::publishDraftGame(const PublishDraftGameArgs& request) {
    return start<PublishDraftGameReply>("/Gateway/PublishDraftGame", request);
}

GatewayCall<DeprecatePublishGameReply>
GatewayClient::deprecatePublishGame(const DeprecatePublishGameArgs& request) {
    return start<DeprecatePublishGameReply>("/Gateway/DeprecatePublishGame", request);
}

GatewayCall<BackupToDraftGameReply> GatewayClient::backupToDraftGame(const BackupToDraftGameArgs& request) {
    return start<BackupToDraftGameReply>("/Gateway/BackupToDraftGame", request);
}

GatewayCall<DeleteGameReply> GatewayClient::deleteGame(const DeleteGameArgs& request) {
    return start<DeleteGameReply>("/Gateway/DeleteGame", request);
}

// The whole batch is one call with one status and one latency report.
GatewayCall<BatchDeleteGameReply> GatewayClient::batchDeleteGame(const BatchDeleteGameArgs& request) {
    return start<BatchDeleteGameReply>("/Gateway/BatchDeleteGame", request);
}

GatewayCall<UpdateGameInfoReply> GatewayClient::updateGameInfo(const UpdateGameInfoArgs& request) {
    return start<UpdateGameInfoReply>("/Gateway/UpdateGameInfo", request);
}

GatewayCall<RefreshGuidReply> GatewayClient::refreshGuid(const RefreshGuidArgs& request) {
    return start<RefreshGuidReply>("/Gateway/RefreshGuid", request);
}

GatewayCall<GetGameItemsReply> GatewayClient::getGameItems(const GetGameItemsArgs& request) {
    return start<GetGameItemsReply>("/Gateway/GetGameItems", request);
}

// As in the methods above, the compiler checks the reply type against the declaration but not the
// path, so a mistyped path shows up only when the call runs.
GatewayCall<GrantGameAssetsReply> GatewayClient::grantGameAssets(const GrantGameAssetsArgs& request) {
    return start<GrantGameAssetsReply>("/Gateway/GrantGameAssets", request);
}

} // namespace kestrane
