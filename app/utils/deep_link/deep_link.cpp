#include "app/utils/deep_link/deep_link.h"

#include "app/global/store/global_store.h"
#include "app/utils/deep_link/concomitance.h"
#include "app/utils/logger.h"
#include "app/view/main_view/store/main_page_store.h"
#include "platform/engine/window_frame.h"
#include "platform/observable/observer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <utility>

namespace deep_link {

namespace {

constexpr QLatin1StringView kPublishedPrefix("zorvan://vesprin/game/");
constexpr QLatin1StringView kDraftPrefix("zorvan://vesprin/draft/");

bool signedIn() {
    return observable::untracked([] { return app::globalStore().accessToken.get().has_value(); });
}

// Loading and the update check come before the remembered session is restored.
bool startUpUndecided(Current current) { return current == Current::loading || current == Current::update; }

void openIfSpaceId(const QString& spaceId, const QString& status, const SharePageOpener& openSharePage) {
    if (!isSpaceId(spaceId)) {
        logger::log("deep link ignored: not a space id");
        return;
    }
    if (openSharePage) {
        openSharePage(spaceId, status);
    }
}

} // namespace

bool isSpaceId(const QString& id) {
    if (id.isEmpty() || id.size() > 128) {
        return false;
    }
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

void openSharedSpace(const QString& spaceId, const QString& status) {
    auto data = std::make_shared<PageData>();
    data->page = PageEnum::shareGame;
    data->userStateType = Wemble::UserStateTypeOnline;
    data->gameId = spaceId;
    data->status = status;
    view::mainPageStore().switchToPage(std::move(data));
}

SharePageOpener sharedSpaceOpener(engine::WindowFrame& frame) {
    return [guard = QPointer<engine::WindowFrame>(&frame)](const QString& spaceId, const QString& status) {
        openSharedSpace(spaceId, status);
        if (guard && guard->window() != nullptr) {
            engine::window_ops::bringToFront(*guard->window());
        }
    };
}

namespace {

void actOn(const QString& link, const SharePageOpener& openSharePage) {
    if (link.startsWith(kPublishedPrefix)) {
        openIfSpaceId(link.mid(kPublishedPrefix.size()), QStringLiteral("PUBLISHED"), openSharePage);
    } else if (link.startsWith(kDraftPrefix)) {
        openIfSpaceId(link.mid(kDraftPrefix.size()), QStringLiteral("DRAFT"), openSharePage);
    }
}

// Acts on the link once the start-up has signed the user in and the main screen is built; drops
// it when the start-up shows the sign-in screen instead.
void holdUntilStartUpDecides(const QString& link, const SharePageOpener& openSharePage) {
    auto* holder = new QObject(QCoreApplication::instance());
    auto decided = std::make_shared<bool>(false);
    observable::observe(
        holder, [] { return app::globalStore().current.get(); },
        [holder, decided, link, openSharePage](Current current) {
            if (*decided || startUpUndecided(current)) {
                return;
            }
            *decided = true;
            holder->deleteLater();
            if (current == Current::main && signedIn()) {
                QTimer::singleShot(0, QCoreApplication::instance(), [link, openSharePage] {
                    if (signedIn()) {
                        actOn(link, openSharePage);
                    }
                });
            }
        },
        QStringLiteral("deep link of the start"));
}

} // namespace

void parseUrl(const QString& link, const SharePageOpener& openSharePage) {
    logger::log(logger::outside(link));
    if (signedIn()) {
        actOn(link, openSharePage);
    }
}

void initDeepLink(DeeplinkListener& listener, SharePageOpener openSharePage, QString startLink) {
    auto firstLink = std::make_shared<QString>(std::move(startLink));
    listener.listenDeeplink([openSharePage = std::move(openSharePage), firstLink](const QString& link) {
        const QString started = std::exchange(*firstLink, QString());
        const bool undecided =
            observable::untracked([] { return startUpUndecided(app::globalStore().current.get()); });
        if (!started.isEmpty() && link == started && !signedIn() && undecided) {
            logger::log(logger::outside(link));
            holdUntilStartUpDecides(link, openSharePage);
            return;
        }
        parseUrl(link, openSharePage);
    });
    logger::log("Deep link been initialized.");
}

} // namespace deep_link
