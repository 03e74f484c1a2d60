// The store's operations on the signed-in user's own spaces and the creation tool.
#include "app/kestrane/requests.h"
#include "app/utils/configuration.h"
#include "app/utils/uuid_v1.h"
#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/store/operation_support.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>
#include <QUuid>
#include <algorithm>

using namespace main_page_ops;
using observable::ActionTask;
using observable::AsyncAction;

namespace {

AsyncAction action(const char* name) {
    return AsyncAction(QStringLiteral("_MainPageStore.") + QLatin1String(name));
}

// The games of a reply, shared in place: each pointer keeps the whole reply alive.
template <class Reply>
GameList sharedGames(const std::shared_ptr<Reply>& reply) {
    GameList games;
    for (Game& game : *reply->mutable_values()) {
        games.append(GamePtr(reply, &game));
    }
    return games;
}

// Only an address the service vouches for, and only over https, receives a file.
std::optional<QString> presignedUrlRefusal(const GetMediaPresignedUrlReply& reply) {
    if (!reply.success()) {
        return QStringLiteral("success=false");
    }
    if (QUrl(text(reply.presignedurl())).scheme() != QLatin1String("https")) {
        return QStringLiteral("not an https address");
    }
    return std::nullopt;
}

qint64 millisOf(const google::protobuf::Timestamp& time) {
    return time.seconds() * 1000 + time.nanos() / 1'000'000;
}

} // namespace

QCoro::Task<std::optional<GameList>> MainPageStore::loadAllGames(QString userId, QString type) {
    return action("loadAllGames").run([userId, type]() -> ActionTask<std::optional<GameList>> {
        auto pending = checkedCall(gateway()->getGames(kestrane::makeGetGamesArgs(userId, type)),
                                   {QStringLiteral("get game")});
        const auto result = co_await std::move(pending);
        if (!result.accepted) {
            co_return std::nullopt;
        }
        co_return sharedGames(result.wrapper.value);
    });
}

QCoro::Task<std::optional<GameList>> MainPageStore::loadSpaceState() {
    return action("loadSpaceState").run([this]() -> ActionTask<std::optional<GameList>> {
        const QString gameId = text(observable::untracked([this] { return selectedGame.get()->id(); }));
        auto pending =
            kestrane::withCallPolicy(gateway()->getGameById(kestrane::makeGetGameByIdArgs(gameId)));
        const auto result = co_await std::move(pending);
        if (result.error || !result.value->success()) {
            co_return std::nullopt;
        }
        auto* values = result.value->mutable_values();
        std::stable_sort(values->pointer_begin(), values->pointer_end(), [](const Game* a, const Game* b) {
            return millisOf(a->createdtime()) < millisOf(b->createdtime());
        });
        co_return sharedGames(result.value);
    });
}

QCoro::Task<std::optional<GamePtr>> MainPageStore::getDraftGame(QString gameId) {
    return action("getDraftGame").run([gameId]() -> ActionTask<std::optional<GamePtr>> {
        auto pending =
            kestrane::withCallPolicy(gateway()->getGameById(kestrane::makeGetGameByIdArgs(gameId)));
        const auto result = co_await std::move(pending);
        if (result.error || !result.value->success()) {
            co_return std::nullopt;
        }
        for (const GamePtr& game : sharedGames(result.value)) {
            if (game->status() == "DRAFT") {
                co_return game;
            }
        }
        co_return std::nullopt;
    });
}

QCoro::Task<std::optional<QString>> MainPageStore::createDraftGames(std::shared_ptr<Template> templ) {
    return action("createDraftGames").run([templ]() -> ActionTask<std::optional<QString>> {
        const User user = observable::untracked([] { return *app::globalStore().currentUser.get(); });
        CreateDraftGameArgs args;
        const std::string owner = user.nickname().empty() ? user.username() : user.nickname();
        args.set_name(owner + "'s " + templ->name());
        args.set_categoryid(templ->categoryid());
        auto pending = checkedCall(
            gateway()->createDraftGame(args),
            {QStringLiteral("create draft game"), failureReport(&CreateDraftGameReply::succeed, false)});
        const auto result = co_await std::move(pending);
        if (!result.accepted) {
            co_return std::nullopt;
        }
        co_return text(result.wrapper.value->gameid());
    });
}

QCoro::Task<bool> MainPageStore::publishGame(QString gameId) {
    return action("publishGame").run([gameId]() -> ActionTask<bool> {
        sendUserEvent(QStringLiteral("publish_space_version"));
        auto pending = checkedCall(
            gateway()->publishDraftGame(kestrane::makePublishDraftGameArgs(gameId)),
            {QStringLiteral("publish draft game"), failureReport(&PublishDraftGameReply::succeed, true)});
        const auto result = co_await std::move(pending);
        co_return result.accepted;
    });
}

QCoro::Task<bool> MainPageStore::backupToDraft(QString gameId) {
    return action("backupToDraft").run([gameId]() -> ActionTask<bool> {
        sendUserEvent(QStringLiteral("backup_space_to_draft"));
        auto pending = checkedCall(
            gateway()->backupToDraftGame(kestrane::makeBackupToDraftGameArgs(gameId)),
            {QStringLiteral("backup to draft game"), failureReport(&BackupToDraftGameReply::success, true)});
        const auto result = co_await std::move(pending);
        co_return result.accepted;
    });
}

QCoro::Task<bool> MainPageStore::deprecatePublishGame(QString gameId) {
    return action("deprecatePublishGame").run([gameId]() -> ActionTask<bool> {
        sendUserEvent(QStringLiteral("remove_space_version"));
        auto pending = checkedCall(
            gateway()->deprecatePublishGame(kestrane::makeDeprecatePublishGameArgs(gameId)),
            {QStringLiteral("deprecate game"), failureReport(&DeprecatePublishGameReply::succeed, true)});
        const auto result = co_await std::move(pending);
        co_return result.accepted;
    });
}

QCoro::Task<bool> MainPageStore::deleteDraftGame(QString gameId) {
    return action("deleteDraftGame").run([gameId]() -> ActionTask<bool> {
        sendUserEvent(QStringLiteral("delete_space_version"));
        auto pending = checkedCall(
            gateway()->deleteDraftGame(kestrane::makeDeleteDraftGameArgs(gameId)),
            {QStringLiteral("delete draft game"), failureReport(&DeleteDraftGameReply::succeed, true)});
        const auto result = co_await std::move(pending);
        co_return result.accepted;
    });
}

QCoro::Task<bool> MainPageStore::deleteGame(QString gameId) {
    return action("deleteGame").run([gameId]() -> ActionTask<bool> {
        sendUserEvent(QStringLiteral("delete_space"));
        auto pending =
            checkedCall(gateway()->deleteGame(kestrane::makeDeleteGameArgs(gameId)),
                        {QStringLiteral("delete game"), failureReport(&DeleteGameReply::succeed, true)});
        const auto result = co_await std::move(pending);
        co_return result.accepted;
    });
}

QCoro::Task<bool> MainPageStore::saveDraftGameInfo(QString id, QString name, QString description,
                                                   QStringList defaultUrls, QStringList desktopUrls,
                                                   QStringList mobileUrls, int maxPlayer) {
    kestrane::GameInfoEdit edit{id, name, defaultUrls, desktopUrls, mobileUrls, description, {}, maxPlayer};
    return action("saveDraftGameInfo").run([edit]() -> ActionTask<bool> {
        auto pending =
            checkedCall(gateway()->updateGameInfo(kestrane::makeUpdateGameInfoArgs(edit)),
                        {QStringLiteral("change game"), failureReport(&UpdateGameInfoReply::succeed, true)});
        const auto result = co_await std::move(pending);
        co_return result.accepted;
    });
}

QCoro::Task<bool> MainPageStore::grantAsset(QList<std::shared_ptr<GameAssetItem>> items) {
    return action("grantAsset").run([items]() -> ActionTask<bool> {
        QStringList ids;
        for (const auto& item : items) {
            ids.append(text(item->id()));
        }
        auto pending = checkedCall(
            gateway()->grantGameAssets(kestrane::makeGrantGameAssetsArgs(currentUserId(), ids)),
            {QStringLiteral("Grant game asset"), failureReport(&GrantGameAssetsReply::success, false)});
        const auto result = co_await std::move(pending);
        co_return result.accepted;
    });
}

QCoro::Task<bool> MainPageStore::refreshGuid(GamePtr game) {
    return action("refreshGuid").run([game]() -> ActionTask<bool> {
        auto pending =
            checkedCall(gateway()->refreshGuid(kestrane::makeRefreshGuidArgs(text(game->id()))),
                        {QStringLiteral("Refresh guid"), failureReport(&RefreshGuidReply::success, false)});
        const auto result = co_await std::move(pending);
        if (!result.accepted) {
            co_return false;
        }
        game->set_guid(result.wrapper.value->guid());
        co_return true;
    });
}

QCoro::Task<bool> MainPageStore::batchDeleteEmptyGame(QStringList gameIds) {
    return action("batchDeleteEmptyGame").run([gameIds]() -> ActionTask<bool> {
        // The reply carries no code or message to add to its failure line.
        auto pending = checkedCall(
            gateway()->batchDeleteGame(kestrane::makeBatchDeleteGameArgs(gameIds)),
            {QStringLiteral("batch delete game"), failureText(&BatchDeleteGameReply::success, QString())});
        const auto result = co_await std::move(pending);
        co_return result.accepted;
    });
}

QCoro::Task<std::optional<QList<std::shared_ptr<GameAssetItem>>>>
MainPageStore::fetchCheckoutGameAssetItems(GamePtr game) {
    using Items = QList<std::shared_ptr<GameAssetItem>>;
    return action("fetchCheckoutGameAssetItems").run([game]() -> ActionTask<std::optional<Items>> {
        CallCheck<GetGameItemsReply> check(QStringLiteral("Get game items"),
                                           failureReport(&GetGameItemsReply::success, false));
        check.refusalWords = QStringLiteral("fetch game items");
        auto pending = checkedCall(
            gateway()->getGameItems(kestrane::makeGetGameItemsArgs(text(game->id()), currentUserId())),
            check);
        const auto result = co_await std::move(pending);
        if (!result.accepted) {
            co_return std::nullopt;
        }
        const std::shared_ptr<GetGameItemsReply>& reply = result.wrapper.value;
        Items items;
        for (GameAssetItem& item : *reply->mutable_items()) {
            items.append(std::shared_ptr<GameAssetItem>(reply, &item));
        }
        co_return items;
    });
}

QCoro::Task<std::optional<UploadedUrls>> MainPageStore::uploadFiles(QString imagePath,
                                                                    std::function<void(double)> progress) {
    return action("uploadFiles")
        .run([this, imagePath, progress]() -> ActionTask<std::optional<UploadedUrls>> {
            QCoro::Task<QStringList> converting = services_.convertImage(imagePath);
            const QStringList files = co_await converting;
            const auto removeFiles = qScopeGuard([this, files] {
                if (services_.removeConverted) {
                    services_.removeConverted(files);
                }
            });
            double total = 0;
            for (const QString& file : files) {
                total += static_cast<double>(QFileInfo(file).size());
            }
            double done = 0;
            QStringList urls;
            for (const QString& file : files) {
                const QString fileName = uuid::v1() + ".png";
                auto pending = checkedCall(
                    gateway()->getMediaPresignedUrl(kestrane::makeGetMediaPresignedUrlArgs(fileName)),
                    {QStringLiteral("Get uploadContentUrl"), presignedUrlRefusal});
                const auto result = co_await std::move(pending);
                if (!result.accepted) {
                    co_return std::nullopt;
                }
                const std::shared_ptr<GetMediaPresignedUrlReply>& reply = result.wrapper.value;
                // The address goes on as the service wrote it: decoding would break its escapes
                // (and with them the signature).
                auto upload = services_.uploadFile(text(reply->presignedurl()), total, done, file, progress);
                const bool uploaded = co_await std::move(upload);
                if (!uploaded) {
                    co_return std::nullopt;
                }
                done += static_cast<double>(QFileInfo(file).size());
                urls.append(text(reply->url()));
            }
            if (urls.size() != 3) {
                co_return std::nullopt;
            }
            co_return UploadedUrls{urls[0], urls[1], urls[2]};
        });
}

QCoro::Task<StudioLaunch> MainPageStore::launchStudio(QString gameId, QString sceneId, QString templateId) {
    return action("launchStudio").run([this, gameId, sceneId, templateId]() -> ActionTask<StudioLaunch> {
        const bool running = observable::untracked([this] { return studioRunning.get(); });
        if (running || studioStarting_) {
            co_return StudioLaunch::alreadyRunning;
        }
        studioStarting_ = true;
        const QString desktopSession = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const Configuration& configuration = Configuration::instance();
        GAEvent()
            .custom(QStringLiteral("start_studio"), {{QStringLiteral("gameId"), gameId},
                                                     {QStringLiteral("templateId"), templateId},
                                                     {QStringLiteral("env"), configuration.environment()},
                                                     {QStringLiteral("name"), sceneId},
                                                     {QStringLiteral("desktopSession"), desktopSession}})
            .send();
        std::optional<StartedProgram> program;
        try {
            const quint64 session = session_;
            const StudioStart start{gameId,
                                    currentUserId(),
                                    templateId,
                                    sceneId,
                                    configuration.environment(),
                                    configuration.region(),
                                    desktopSession,
                                    [this, session] {
                                        return sessionEnded(session);
                                    }};
            auto starting = services_.startStudio(start);
            program = co_await std::move(starting);
        } catch (const std::exception& error) {
            logger::log(QStringLiteral("start studio failed: ") + QString::fromUtf8(error.what()),
                        LogLevel::error);
        } catch (...) {
            logger::log(QStringLiteral("start studio failed"), LogLevel::error);
        }
        studioStarting_ = false;
        if (!program) {
            co_return StudioLaunch::failed;
        }
        studioRunning.set(true);
        program->whenEnded([this] { studioRunning.set(false); });
        co_return StudioLaunch::started;
    });
}
