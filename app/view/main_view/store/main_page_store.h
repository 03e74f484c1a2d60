#pragma once

#include "app/kestrane/proto/gateway.pb.h"
#include "app/model/page_data.h"
#include "app/view/main_view/store/main_page_services.h"
#include "app/wemble/proto/relationship.pb.h"
#include "platform/observable/observable.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace chromium {
class ChromiumController;
} // namespace chromium

// Spaces are shared by pointer: screens and the store write into the very object they were given.
using GamePtr = std::shared_ptr<Game>;
using GameList = QList<GamePtr>;

enum class ChangeUserInfoError { None, Error, ToFrequently };

// "ChangeUserInfoError." followed by the value's name.
QString toString(ChangeUserInfoError value);

// What getGameDetail yields on success.
struct GameDetail {
    std::shared_ptr<User> owner;
    Wemble::UserStateType presence = Wemble::UserStateTypeOnline;
    GamePtr game;
};

// What getTemplates yields on success.
struct TemplatePage {
    QList<std::shared_ptr<Template>> templates;
    double total = 0;
};

// The screenshot URLs of one upload, in the order default, desktop, mobile.
struct UploadedUrls {
    QString defaultUrl;
    QString desktopUrl;
    QString mobileUrl;
};

// How a start of the creation tool ended.
enum class StudioLaunch { started, alreadyRunning, failed };

// "StudioLaunch." followed by the value's name.
QString toString(StudioLaunch value);

// The one store behind every screen of the main view: the page shown and its parameters, the
// back history, the selected space, the running flags of the programs started from here, the
// publishing flag and the tutorial's web-view controller; and every remote operation of the
// main screens. Operations that fetch data yield the data or nothing; those that change
// something yield whether it worked. Main thread only.
class MainPageStore {
public:
    explicit MainPageStore(MainPageServices services = {});
    ~MainPageStore();
    MainPageStore(const MainPageStore&) = delete;
    MainPageStore& operator=(const MainPageStore&) = delete;

    observable::Cell<PageEnum> page;
    observable::Cell<GamePtr> selectedGame;
    observable::Cell<bool> studioRunning;
    observable::Cell<bool> launcherRunning;
    observable::Cell<bool> publishing;
    observable::Cell<std::shared_ptr<chromium::ChromiumController>> controller;

    // The parameters of the page now shown (shared with the caller that opened it).
    PageDataPtr pageData() const { return pageData_; }
    const Stack& history() const { return history_; }

    // Navigation actions.
    void switchTo(PageEnum value);
    void switchToPage(PageDataPtr data);
    // Returns to the page below; on an empty history nothing changes (the call is logged).
    void back();

    // The programs and neighbouring services the operations call.
    MainPageServices& services() { return services_; }

    // Space operations.
    QCoro::Task<std::optional<GameList>> loadAllGames(QString userId, QString type);
    QCoro::Task<std::optional<GameList>> loadSpaceState();
    QCoro::Task<std::optional<GamePtr>> getDraftGame(QString gameId);
    QCoro::Task<std::optional<QString>> createDraftGames(std::shared_ptr<Template> templ);
    QCoro::Task<bool> publishGame(QString gameId);
    QCoro::Task<bool> grantAsset(QList<std::shared_ptr<GameAssetItem>> items);
    QCoro::Task<bool> backupToDraft(QString gameId);
    QCoro::Task<bool> deleteDraftGame(QString gameId);
    QCoro::Task<bool> deleteGame(QString gameId);
    QCoro::Task<bool> deprecatePublishGame(QString gameId);
    QCoro::Task<bool> batchDeleteEmptyGame(QStringList gameIds);
    QCoro::Task<bool> saveDraftGameInfo(QString id, QString name, QString description,
                                        QStringList defaultUrls, QStringList desktopUrls,
                                        QStringList mobileUrls, int maxPlayer);
    QCoro::Task<std::optional<UploadedUrls>> uploadFiles(QString imagePath,
                                                         std::function<void(double)> progress);
    QCoro::Task<std::optional<QList<std::shared_ptr<GameAssetItem>>>>
    fetchCheckoutGameAssetItems(GamePtr game);
    QCoro::Task<bool> refreshGuid(GamePtr game);
    // A program that cannot be started is logged and reported as failed.
    QCoro::Task<StudioLaunch> launchStudio(QString gameId, QString sceneId, QString templateId);

    // Browsing, account and update operations.
    QCoro::Task<std::optional<std::shared_ptr<GetDesktopVersionReply>>> loadUpdatingInfo();
    QCoro::Task<std::optional<TemplatePage>> getTemplates(int start, int count = 100);
    QCoro::Task<std::optional<GameList>> searchGames(int start, int count);
    QCoro::Task<std::optional<GameDetail>> getGameDetail(QString id, QString status);
    QCoro::Task<bool> increaseGameViewCount(QString gameId);
    QCoro::Task<bool> feedback(QString category, QString message, QStringList screenshots);
    QCoro::Task<ChangeUserInfoError> changeUserInfo(QString username, QString nickname, QString description);
    QCoro::Task<bool> launchLauncher(QString gameId, bool isDraft);

    // Whether a start of the creation tool or the game player is under way (token not yet
    // there): a second start is refused meanwhile.
    bool studioStarting() const { return studioStarting_; }
    bool launcherStarting() const { return launcherStarting_; }

    // The sign-in the store serves: a new number whenever the signed-in user changes (sign-out,
    // kick-out, another sign-in). An action that goes on after a wait drops its later steps,
    // without a word, once the session it started in has ended.
    quint64 session() const { return session_; }
    bool sessionEnded(quint64 session) const { return session != session_; }

private:
    observable::ActionController actions_{QStringLiteral("_MainPageStore")};
    MainPageServices services_;
    PageDataPtr pageData_;
    Stack history_;
    bool studioStarting_ = false;
    bool launcherStarting_ = false;
    quint64 session_ = 0;
    // Ends the publishing state and the session when the signed-in user changes (sign-out,
    // kick-out, another sign-in).
    std::unique_ptr<QObject> sessionWatch_;
};

// A new page entry: that page, presence online, empty id and status, an empty user.
std::shared_ptr<PageData> freshPageData(PageEnum page);

namespace view {

// The one store of the process, made on first use.
MainPageStore& mainPageStore();

} // namespace view
