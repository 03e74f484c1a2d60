// The store's operations for browsing, the account, the update manifest and the game player.
#include "app/kestrane/requests.h"
#include "app/utils/configuration.h"
#include "app/utils/logger.h"
#include "app/utils/package_info.h"
#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/store/operation_support.h"

#include <QPointer>
#include <QTimer>
#include <coroutine>

using namespace main_page_ops;
using observable::ActionTask;
using observable::AsyncAction;

namespace {

// Gives every operation here one naming scheme: action("feedback") is named
// "_MainPageStore.feedback".
AsyncAction action(const char* name) {
    return AsyncAction(QStringLiteral("_MainPageStore.") + QLatin1String(name));
}

// The owner's presence, but no longer than `limit`: a chat service that does not answer, or
// answers with an error, leaves the owner shown offline and the page loading.
struct PresenceRace {
    // Stays empty after a timeout and after a failed lookup alike, so settled is what tells that
    // the race is over.
    std::optional<Wemble::UserStateType> value;
    bool settled = false;
    // Null until boundedPresence actually suspends, which it does not do when the lookup has
    // already answered.
    std::coroutine_handle<> waiter;

    // The first call wins and later ones change nothing, so the timer and the lookup may both call
    // this in either order.
    void settle(std::optional<Wemble::UserStateType> result) {
        if (settled) {
            return;
        }
        settled = true;
        value = result;
        if (waiter) {
            // The handle is cleared before resuming because the coroutine can run to its end
            // inside this call, after which the old handle must not be used again.
            std::exchange(waiter, {}).resume();
        }
    }
};

// Nobody awaits this task, so it has to catch every exception itself and settle the race in each
// case. The race is taken by value, which keeps it alive in the coroutine even after
// boundedPresence has returned on a timeout.
QCoro::Task<> runLookup(QCoro::Task<Wemble::UserStateType> lookup, std::shared_ptr<PresenceRace> race) {
    std::optional<Wemble::UserStateType> result;
    try {
        result = co_await std::move(lookup);
    } catch (...) {
        logger::log(QStringLiteral("get user state failed: ") +
                    logger::outside(errorText(std::current_exception())));
    }
    race->settle(result);
}

// Waits for whichever comes first, the timer or the lookup. With a limit of 5000 ms, an answer
// after 200 ms is returned at once and the timer later finds the race settled; an answer after
// 6000 ms is dropped, because the caller went on with offline at 5000 ms. The services reference
// is used only before the wait.
QCoro::Task<Wemble::UserStateType> boundedPresence(const MainPageServices& services, QString userId,
                                                   std::chrono::milliseconds limit) {
    auto race = std::make_shared<PresenceRace>();
    // The timer is not cancelled when the lookup wins. It still fires and keeps its own share of
    // the race until then, hence the test before logging.
    QTimer::singleShot(limit, QCoreApplication::instance(), [race, userId] {
        if (!race->settled) {
            logger::log("get user state timed out, userId:" + logger::outside(userId));
        }
        race->settle(std::nullopt);
    });
    // The returned task is dropped on purpose: a QCoro coroutine starts running at the call and
    // carries on without its task object.
    runLookup(services.otherUserState(userId), race);
    struct Awaiter {
        std::shared_ptr<PresenceRace> race;
        // A lookup that finished without waiting has settled the race before any waiter was
        // stored. Suspending then would hang for good, since the timer's later settle returns
        // early.
        bool await_ready() const noexcept { return race->settled; }
        void await_suspend(std::coroutine_handle<> handle) const noexcept { race->waiter = handle; }
        void await_resume() const noexcept {}
    };
    const Awaiter settled{race};
    co_await settled;
    co_return race->value.value_or(Wemble::UserStateTypeOffLine);
}

} // namespace

QCoro::Task<std::optional<std::shared_ptr<GetDesktopVersionReply>>> MainPageStore::loadUpdatingInfo() {
    using Result = std::optional<std::shared_ptr<GetDesktopVersionReply>>;
    return action("loadUpdatingInfo").run([]() -> ActionTask<Result> {
        // Linux takes the Windows branch of the manifest.
        auto pending = checkedCall(gateway()->getDesktopVersion(
                                       kestrane::makeGetDesktopVersionArgs(GetDesktopVersionArgs::kWindows)),
                                   {QStringLiteral("Get version info")});
        const auto result = co_await std::move(pending);
        if (!result.accepted) {
            co_return std::nullopt;
        }
        co_return result.wrapper.value;
    });
}

// Yields one page of templates, or nothing when the call is not accepted, which lets callers tell
// a failure from an empty page.
QCoro::Task<std::optional<TemplatePage>> MainPageStore::getTemplates(int start, int count) {
    return action("getTemplates").run([start, count]() -> ActionTask<std::optional<TemplatePage>> {
        auto pending = checkedCall(gateway()->getTemplates(kestrane::makeGetTemplateArgs(start, count)),
                                   {QStringLiteral("get template")});
        const auto checked = co_await std::move(pending);
        if (!checked.accepted) {
            co_return std::nullopt;
        }
        const std::shared_ptr<GetTemplateReply>& reply = checked.wrapper.value;
        TemplatePage result;
        for (Template& templ : *reply->mutable_values()) {
            // Each pointer shares ownership of the whole reply while pointing at one template
            // inside it. Nothing is copied, and the reply stays in memory as long as one of its
            // templates is held.
            result.templates.append(std::shared_ptr<Template>(reply, &templ));
        }
        // The total is the one the service reports and may differ from the number of templates in
        // this page.
        result.total = reply->total();
        co_return result;
    });
}

// A count of 13 requests 12 games, and a count of 1 requests 0. As with the templates, the games
// point into the shared reply.
QCoro::Task<std::optional<GameList>> MainPageStore::searchGames(int start, int count) {
    return action("searchGames").run([start, count]() -> ActionTask<std::optional<GameList>> {
        // The service is asked for one game less than the page wants.
        auto pending = checkedCall(gateway()->exploreGames(kestrane::makeExploreGamesArgs(start, count - 1)),
                                   {QStringLiteral("get game")});
        const auto result = co_await std::move(pending);
        if (!result.accepted) {
            co_return std::nullopt;
        }
        const auto& reply = result.wrapper.value;
        GameList games;
        for (Game& game : *reply->mutable_values()) {
            games.append(GamePtr(reply, &game));
        }
        co_return games;
    });
}

QCoro::Task<bool> MainPageStore::increaseGameViewCount(QString gameId) {
    return action("increaseGameViewCount").run([gameId]() -> ActionTask<bool> {
        auto pending =
            checkedCall(gateway()->increaseGameViewCount(kestrane::makeIncreaseGameViewCountArgs(gameId)),
                        {QStringLiteral("get game")});
        const auto result = co_await std::move(pending);
        co_return result.accepted;
    });
}

// Finds the game first, then its owner. A draft is looked up by uuid; for other statuses the
// search by id goes first and the list lookup follows only if that search failed. The result is
// empty when no game with the wanted status turns up or the owner's profile cannot be loaded,
// whereas a missing presence only changes what is shown for the owner.
QCoro::Task<std::optional<GameDetail>> MainPageStore::getGameDetail(QString id, QString status) {
    return action("getGameDetail").run([this, id, status]() -> ActionTask<std::optional<GameDetail>> {
        GamePtr game;
        bool searched = false;
        if (status == QLatin1String("DRAFT")) {
            CallCheck<GetGameByUuidReply> check(QStringLiteral("get game"),
                                                failureReport(&GetGameByUuidReply::success, false));
            check.errorKey = QStringLiteral("errorCode");
            auto pending = checkedCall(gateway()->getGameByUuid(kestrane::makeGetGameByUuidArgs(id)), check);
            const auto byUuid = co_await std::move(pending);
            if (!byUuid.accepted) {
                co_return std::nullopt;
            }
            // The draft lookup's game is taken as it comes; its status is not compared with the
            // requested one.
            game = GamePtr(byUuid.wrapper.value, byUuid.wrapper.value->mutable_value());
            searched = true;
        } else {
            auto pending =
                kestrane::withCallPolicy(gateway()->searchGameById(kestrane::makeSearchGameByIdArgs(id)));
            const auto found = co_await std::move(pending);
            // The error is tested first, so the value is read only from a call that went through.
            if (!found.error && found.value->success()) {
                // Set even when the status differs. A search that succeeds with a game of another
                // status is a final answer: game stays null, the fallback below is skipped and the
                // result is empty.
                searched = true;
                if (text(found.value->game().status()) == status) {
                    game = GamePtr(found.value, found.value->mutable_game());
                }
            }
        }
        if (!searched) {
            auto pending =
                kestrane::withCallPolicy(gateway()->getGameById(kestrane::makeGetGameByIdArgs(id)));
            const auto byId = co_await std::move(pending);
            if (byId.error || !byId.value->success() || byId.value->values().empty()) {
                co_return std::nullopt;
            }
            // The reply can hold several games for the id; the first one with the requested status
            // is taken.
            for (Game& candidate : *byId.value->mutable_values()) {
                if (text(candidate.status()) == status) {
                    game = GamePtr(byId.value, &candidate);
                    break;
                }
            }
        }
        if (game == nullptr) {
            co_return std::nullopt;
        }
        const std::shared_ptr<User> current =
            observable::untracked([] { return app::globalStore().currentUser.get(); });
        // The user's own game needs no profile request: the user object already held is returned,
        // so later edits made to it in place show here too. This path needs a signed-in user.
        if (game->ownerid() == current->id()) {
            co_return GameDetail{current, services_.ownPresence(), game};
        }
        const QString ownerId = text(game->ownerid());
        const QString ownerType = text(game->ownertype());
        CallCheck<GetProfileReply> check(QStringLiteral("get user"),
                                         failureReport(&GetProfileReply::success, false));
        check.suffix = ", userId:" + logger::outside(ownerId) + ", ownerType: " + logger::outside(ownerType);
        auto pending =
            checkedCall(gateway()->getProfile(kestrane::makeGetProfileArgs(ownerId, ownerType)), check);
        const auto checked = co_await std::move(pending);
        if (!checked.accepted) {
            co_return std::nullopt;
        }
        const std::shared_ptr<GetProfileReply>& profile = checked.wrapper.value;
        // Owners whose type is not USER are shown online without asking the chat service.
        Wemble::UserStateType presence = Wemble::UserStateTypeOnline;
        if (ownerType == QLatin1String("USER")) {
            // This wait adds at most about presenceTimeout to the loading, and a failed lookup
            // does not fail the whole detail.
            presence = co_await boundedPresence(services_, ownerId, services_.presenceTimeout);
        }
        co_return GameDetail{std::shared_ptr<User>(profile, profile->mutable_user()), presence, game};
    });
}

QCoro::Task<bool> MainPageStore::feedback(QString category, QString message, QStringList screenshots) {
    return action("feedback").run([category, message, screenshots]() -> ActionTask<bool> {
        const QString email =
            observable::untracked([] { return text(app::globalStore().currentUser.get()->email()); });
        // Version and build number are joined with a dot, so version 1.2.3 with build 45 is sent
        // as 1.2.3.45.
        const package_info::PackageInfo& info = package_info::packageInfo();
        auto pending =
            checkedCall(gateway()->feedback(kestrane::makeFeedbackArgs(
                            email, category, message, info.version + "." + info.buildNumber, screenshots)),
                        {QStringLiteral("feedback"), failureReport(&FeedbackReply::success, false)});
        const auto result = co_await std::move(pending);
        co_return result.accepted;
    });
}

namespace {

// The signed-in user changed in place: a write of its cell, so what shows the user follows.
void userChanged(const std::shared_ptr<User>& user) {
    auto& current = app::globalStore().currentUser;
    // Compares the pointers, not the contents. If another user object took the place of this one
    // during a request, the cell is left alone.
    if (observable::untracked([&] { return current.get(); }) == user) {
        current.update([](std::shared_ptr<User>&) {});
    }
}

} // namespace

// Sends up to two requests in a fixed order, the username first and then the nickname with the
// description, and skips a request whose values are unchanged. A refused username ends the
// operation before the second request. If only the second fails, the result is Error although the
// new username is already in place, both at the service and locally.
QCoro::Task<ChangeUserInfoError> MainPageStore::changeUserInfo(QString username, QString nickname,
                                                               QString description) {
    return action("changeUserInfo")
        .run([username, nickname, description]() -> ActionTask<ChangeUserInfoError> {
            // This share is kept across both waits, so the accepted values are written to the user
            // the change began with, even if the current user has been replaced since.
            const std::shared_ptr<User> user =
                observable::untracked([] { return app::globalStore().currentUser.get(); });
            if (username != text(user->username())) {
                auto pending = checkedCall(
                    gateway()->changeUsername(kestrane::makeChangeUsernameArgs(text(user->id()), username)),
                    {QStringLiteral("change username")});
                const auto renamed = co_await std::move(pending);
                if (!renamed.accepted) {
                    // Only this refusal code gets its own result, so that the page can tell it
                    // from other failures.
                    co_return renamed.wrapper.refusedWith(kestrane::ServiceCode::changedTooRecently)
                        ? ChangeUserInfoError::ToFrequently
                        : ChangeUserInfoError::Error;
                }
                user->set_username(username.toStdString());
                userChanged(user);
            }
            // The two fields travel together: changing just one of them sends the other with its
            // current value.
            if (nickname != text(user->nickname()) || description != text(user->description())) {
                // A reply that does not report success changed nothing: the local user stays as it was.
                auto pending = checkedCall(
                    gateway()->changeUserInfo(kestrane::makeChangeUserInfoArgs(nickname, description)),
                    {QStringLiteral("change changeUserInfo"),
                     failureText(&ChangeUserInfoReply::success, QStringLiteral("success=false"))});
                const auto changed = co_await std::move(pending);
                if (!changed.accepted) {
                    co_return ChangeUserInfoError::Error;
                }
                user->set_nickname(nickname.toStdString());
                user->set_description(description.toStdString());
                userChanged(user);
            }
            co_return ChangeUserInfoError::None;
        });
}

// Allows one game player at a time. launcherStarting_ covers the token request and the start,
// launcherRunning the life of the process. A false result means already running or starting, no
// token, an ended session or no process; an exception from the start itself is passed on to the
// caller.
QCoro::Task<bool> MainPageStore::launchLauncher(QString gameId, bool isDraft) {
    return action("launchLauncher").run([this, gameId, isDraft]() -> ActionTask<bool> {
        const bool running = observable::untracked([this] { return launcherRunning.get(); });
        if (running || launcherStarting_) {
            co_return false;
        }
        // Set before the first wait, with nothing awaited since the test above, so a second call
        // made while the token is on its way returns false.
        launcherStarting_ = true;
        const quint64 session = session_;
        auto pending = kestrane::withCallPolicy(
            gateway()->requestToken(kestrane::makeRequestTokenArgs(RequestTokenArgs::kLauncher)));
        const auto token = co_await std::move(pending);
        // A token of a user who has signed out meanwhile starts nothing.
        if (token.error || sessionEnded(session)) {
            launcherStarting_ = false;
            co_return false;
        }
        std::optional<StartedProgram> program;
        try {
            const LauncherStart start{currentUserId(), gameId, Configuration::instance().environment(),
                                      text(token.value->token()), isDraft};
            // Both the call and the wait sit inside the try, since either can throw.
            auto starting = services_.startLauncher(start);
            program = co_await std::move(starting);
        } catch (...) {
            // Without this reset, one failed start would make every later one return false.
            launcherStarting_ = false;
            throw;
        }
        launcherStarting_ = false;
        launcherRunning.set(true);
        if (!program) {
            launcherRunning.set(false);
            co_return false;
        }
        // The callback uses the store when the process ends, so the store must still exist then.
        // Lowering the flag is what permits the next start.
        program->whenEnded([this] { launcherRunning.set(false); });
        co_return true;
    });
}
