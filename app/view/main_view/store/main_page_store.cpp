#include "app/view/main_view/store/main_page_store.h"

#include "app/global/store/global_store.h"
#include "app/utils/logger.h"

QString toString(StudioLaunch value) {
    switch (value) {
    case StudioLaunch::started: return QStringLiteral("StudioLaunch.started");
    case StudioLaunch::alreadyRunning: return QStringLiteral("StudioLaunch.alreadyRunning");
    case StudioLaunch::failed: return QStringLiteral("StudioLaunch.failed");
    }
    return {};
}

QString toString(ChangeUserInfoError value) {
    switch (value) {
    case ChangeUserInfoError::None: return QStringLiteral("ChangeUserInfoError.None");
    case ChangeUserInfoError::Error: return QStringLiteral("ChangeUserInfoError.Error");
    case ChangeUserInfoError::ToFrequently: return QStringLiteral("ChangeUserInfoError.ToFrequently");
    }
    return {};
}

std::shared_ptr<PageData> freshPageData(PageEnum value) {
    auto data = std::make_shared<PageData>();
    data->page = value;
    data->userStateType = Wemble::UserStateTypeOnline;
    data->user = std::make_shared<User>();
    return data;
}

MainPageStore::MainPageStore(MainPageServices services)
    : page(QStringLiteral("_MainPageStore.page"), PageEnum::mySpace),
      selectedGame(QStringLiteral("_MainPageStore.selectedGame"), std::make_shared<Game>()),
      studioRunning(QStringLiteral("_MainPageStore.studioRunning"), false),
      launcherRunning(QStringLiteral("_MainPageStore.launcherRunning"), false),
      publishing(QStringLiteral("_MainPageStore.publishing"), false),
      controller(QStringLiteral("_MainPageStore.controller")), services_(std::move(services)),
      pageData_(freshPageData(PageEnum::mySpace)), sessionWatch_(std::make_unique<QObject>()) {
    observable::observe(
        sessionWatch_.get(), [] { return app::globalStore().currentUser.get(); },
        [this, last = QString()](const std::shared_ptr<User>& user) mutable {
            const QString id = user ? QString::fromStdString(user->id()) : QString();
            if (id != last) {
                last = id;
                ++session_;
                publishing.set(false);
            }
        },
        QStringLiteral("MainPageStore.session"));
}

MainPageStore::~MainPageStore() = default;

void MainPageStore::switchTo(PageEnum value) {
    actions_.run(u"switchTo", [&] {
        page.set(value);
        pageData_ = freshPageData(value);
        history_.clear();
    });
}

void MainPageStore::switchToPage(PageDataPtr data) {
    actions_.run(u"switchToPage", [&] {
        history_.push(pageData_);
        pageData_ = std::move(data);
        page.set(pageData_->page);
    });
}

void MainPageStore::back() {
    actions_.run(u"back", [&] {
        if (history_.isEmpty()) {
            // Every back control sits on a page opened on top of another; keep the page shown.
            logger::log(QStringLiteral("back() without a page to return to"), LogLevel::warning);
            return;
        }
        PageDataPtr entry = history_.pop();
        page.set(entry->page);
        pageData_ = std::move(entry);
    });
}

namespace view {

MainPageStore& mainPageStore() {
    static MainPageStore store(defaultMainPageServices());
    return store;
}

} // namespace view
