#include "app/utils/deep_link/deep_link.h"

#include "app/global/store/global_store.h"
#include "app/utils/deep_link/concomitance.h"
#include "app/utils/logger.h"
#include "app/view/main_view/store/main_page_store.h"
#include "platform/engine/window_frame.h"

#include <QPointer>

namespace deep_link {

namespace {

constexpr QLatin1StringView kPublishedPrefix("zorvan://vesprin/game/");
constexpr QLatin1StringView kDraftPrefix("zorvan://vesprin/draft/");

bool signedIn() {
    return observable::untracked([] { return app::globalStore().accessToken.get().has_value(); });
}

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

void parseUrl(const QString& link, const SharePageOpener& openSharePage) {
    logger::log(logger::outside(link));
    if (!signedIn()) {
        return;
    }
    if (link.startsWith(kPublishedPrefix)) {
        openIfSpaceId(link.mid(kPublishedPrefix.size()), QStringLiteral("PUBLISHED"), openSharePage);
    } else if (link.startsWith(kDraftPrefix)) {
        openIfSpaceId(link.mid(kDraftPrefix.size()), QStringLiteral("DRAFT"), openSharePage);
    }
}

void initDeepLink(DeeplinkListener& listener, SharePageOpener openSharePage) {
    listener.listenDeeplink(
        [openSharePage = std::move(openSharePage)](const QString& link) { parseUrl(link, openSharePage); });
    logger::log("Deep link been initialized.");
}

} // namespace deep_link
