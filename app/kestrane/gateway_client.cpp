#include "app/kestrane/gateway_client.h"

#include <QThread>
#include <stdexcept>

namespace kestrane {

namespace {

// Keeps the request alive beside the core until gRPC has finished with both.
template <class Request>
struct CallState final : detail::CallCore {
    CallState(const char* methodPath, MainThreadHandOff<QCoreApplication> mainThread, const Request& sent)
        : CallCore(QString::fromLatin1(methodPath), std::move(mainThread)), request(sent) {}
    Request request;
};

} // namespace

namespace {

std::shared_future<std::shared_ptr<grpc::Channel>> made(std::shared_ptr<grpc::Channel> channel) {
    std::promise<std::shared_ptr<grpc::Channel>> promise;
    promise.set_value(std::move(channel));
    return promise.get_future().share();
}

QCoreApplication* mainThreadApplication() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread()) {
        throw std::logic_error("the gateway client belongs to the application's main thread");
    }
    return application;
}

} // namespace

GatewayClient::GatewayClient(std::shared_ptr<grpc::Channel> channel, CallMetadata metadata,
                             std::shared_ptr<CallHub> hub)
    : GatewayClient(made(std::move(channel)), std::move(metadata), std::move(hub)) {}

GatewayClient::GatewayClient(std::shared_future<std::shared_ptr<grpc::Channel>> channel,
                             CallMetadata metadata, std::shared_ptr<CallHub> hub)
    : channel_(std::move(channel)), metadata_(std::move(metadata)), mainThread_(mainThreadApplication()),
      hub_(hub ? std::move(hub) : std::make_shared<CallHub>()) {}

Gateway::Stub& GatewayClient::stub() {
    if (!stub_) {
        stub_ = Gateway::NewStub(channel_.get());
    }
    return *stub_;
}

template <class Request, class Reply>
GatewayCall<Reply> GatewayClient::start(const char* methodPath, const Request& request,
                                        AsyncMethod<Request, Reply> method) {
    auto state = std::make_shared<CallState<Request>>(methodPath, mainThread_, request);
    auto reply = std::make_shared<Reply>();
    if (hub_->isShutDown()) {
        state->abandon(applicationEndedStatus());
        return GatewayCall<Reply>(std::move(state), std::move(reply));
    }
    for (const auto& [key, value] : metadata_) {
        state->context().AddMetadata(key, value);
    }
    state->markStarted();
    (stub().async()->*method)(
        &state->context(), &state->request, reply.get(), [state, reply](grpc::Status status) mutable {
            detail::CallCore::completeFromAnyThread(std::move(state), std::move(status));
        });
    hub_->add(state);
    return GatewayCall<Reply>(std::move(state), std::move(reply));
}

GatewayCall<SignInReply> GatewayClient::signIn(const SignInArgs& request) {
    return start("/Gateway/SignIn", request, &AsyncApi::SignIn);
}

GatewayCall<CheckTokenReply> GatewayClient::checkToken(const CheckTokenArgs& request) {
    return start("/Gateway/CheckToken", request, &AsyncApi::CheckToken);
}

GatewayCall<GetUserReply> GatewayClient::getUser(const GetUserArgs& request) {
    return start("/Gateway/GetUser", request, &AsyncApi::GetUser);
}

GatewayCall<RequestTokenReply> GatewayClient::requestToken(const RequestTokenArgs& request) {
    return start("/Gateway/RequestToken", request, &AsyncApi::RequestToken);
}

GatewayCall<GetProfileReply> GatewayClient::getProfile(const GetProfileArgs& request) {
    return start("/Gateway/GetProfile", request, &AsyncApi::GetProfile);
}

GatewayCall<ChangeUsernameReply> GatewayClient::changeUsername(const ChangeUsernameArgs& request) {
    return start("/Gateway/ChangeUsername", request, &AsyncApi::ChangeUsername);
}

GatewayCall<ChangeUserInfoReply> GatewayClient::changeUserInfo(const ChangeUserInfoArgs& request) {
    return start("/Gateway/ChangeUserInfo", request, &AsyncApi::ChangeUserInfo);
}

GatewayCall<GetDesktopVersionReply> GatewayClient::getDesktopVersion(const GetDesktopVersionArgs& request) {
    return start("/Gateway/GetDesktopVersion", request, &AsyncApi::GetDesktopVersion);
}

GatewayCall<FeedbackReply> GatewayClient::feedback(const FeedbackArgs& request) {
    return start("/Gateway/Feedback", request, &AsyncApi::Feedback);
}

GatewayCall<GetMediaPresignedUrlReply>
GatewayClient::getMediaPresignedUrl(const GetMediaPresignedUrlArgs& request) {
    return start("/Gateway/GetMediaPresignedUrl", request, &AsyncApi::GetMediaPresignedUrl);
}

GatewayCall<GetTemplateReply> GatewayClient::getTemplates(const GetTemplateArgs& request) {
    return start("/Gateway/GetTemplates", request, &AsyncApi::GetTemplates);
}

GatewayCall<ExploreGamesReply> GatewayClient::exploreGames(const ExploreGamesArgs& request) {
    return start("/Gateway/ExploreGames", request, &AsyncApi::ExploreGames);
}

GatewayCall<GetGamesReply> GatewayClient::getGames(const GetGamesArgs& request) {
    return start("/Gateway/GetGames", request, &AsyncApi::GetGames);
}

GatewayCall<GetGameByIdReply> GatewayClient::getGameById(const GetGameByIdArgs& request) {
    return start("/Gateway/GetGameById", request, &AsyncApi::GetGameById);
}

GatewayCall<GetGameByUuidReply> GatewayClient::getGameByUuid(const GetGameByUuidArgs& request) {
    return start("/Gateway/GetGameByUuid", request, &AsyncApi::GetGameByUuid);
}

GatewayCall<SearchGameByIdReply> GatewayClient::searchGameById(const SearchGameByIdArgs& request) {
    return start("/Gateway/SearchGameById", request, &AsyncApi::SearchGameById);
}

GatewayCall<IncreaseGameViewCountReply>
GatewayClient::increaseGameViewCount(const IncreaseGameViewCountArgs& request) {
    return start("/Gateway/IncreaseGameViewCount", request, &AsyncApi::IncreaseGameViewCount);
}

GatewayCall<CreateDraftGameReply> GatewayClient::createDraftGame(const CreateDraftGameArgs& request) {
    return start("/Gateway/CreateDraftGame", request, &AsyncApi::CreateDraftGame);
}

GatewayCall<DeleteDraftGameReply> GatewayClient::deleteDraftGame(const DeleteDraftGameArgs& request) {
    return start("/Gateway/DeleteDraftGame", request, &AsyncApi::DeleteDraftGame);
}

GatewayCall<PublishDraftGameReply> GatewayClient::publishDraftGame(const PublishDraftGameArgs& request) {
    return start("/Gateway/PublishDraftGame", request, &AsyncApi::PublishDraftGame);
}

GatewayCall<DeprecatePublishGameReply>
GatewayClient::deprecatePublishGame(const DeprecatePublishGameArgs& request) {
    return start("/Gateway/DeprecatePublishGame", request, &AsyncApi::DeprecatePublishGame);
}

GatewayCall<BackupToDraftGameReply> GatewayClient::backupToDraftGame(const BackupToDraftGameArgs& request) {
    return start("/Gateway/BackupToDraftGame", request, &AsyncApi::BackupToDraftGame);
}

GatewayCall<DeleteGameReply> GatewayClient::deleteGame(const DeleteGameArgs& request) {
    return start("/Gateway/DeleteGame", request, &AsyncApi::DeleteGame);
}

GatewayCall<BatchDeleteGameReply> GatewayClient::batchDeleteGame(const BatchDeleteGameArgs& request) {
    return start("/Gateway/BatchDeleteGame", request, &AsyncApi::BatchDeleteGame);
}

GatewayCall<UpdateGameInfoReply> GatewayClient::updateGameInfo(const UpdateGameInfoArgs& request) {
    return start("/Gateway/UpdateGameInfo", request, &AsyncApi::UpdateGameInfo);
}

GatewayCall<RefreshGuidReply> GatewayClient::refreshGuid(const RefreshGuidArgs& request) {
    return start("/Gateway/RefreshGuid", request, &AsyncApi::RefreshGuid);
}

GatewayCall<GetGameItemsReply> GatewayClient::getGameItems(const GetGameItemsArgs& request) {
    return start("/Gateway/GetGameItems", request, &AsyncApi::GetGameItems);
}

GatewayCall<GrantGameAssetsReply> GatewayClient::grantGameAssets(const GrantGameAssetsArgs& request) {
    return start("/Gateway/GrantGameAssets", request, &AsyncApi::GrantGameAssets);
}

} // namespace kestrane
