/*
 * Turns links of two known forms into a switch to the shared-space page. A link that arrives
 * before the start-up has decided is held; once the main screen is up and the user is signed in,
 * the held ones are opened in order, otherwise they are dropped. Later links go straight through
 * parseUrl, which opens them only for a signed-in user. initDeepLink sets all this up, and
 * handOverLinks collects what is still waiting.
 */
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
#include <optional>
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
    // The id is whatever followed the prefix in a link from outside, so it is checked before it
    // reaches the page.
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
    // Only ASCII counts, which a test for letters in general would not ensure. "ab-12_c" passes;
    // "ab/12" and "ab?x=1" do not.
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
    // The opener can outlive the frame. The page is switched even then; only raising the window is
    // left out.
    return [guard = QPointer<engine::WindowFrame>(&frame)](const QString& spaceId, const QString& status) {
        openSharedSpace(spaceId, status);
        if (guard && guard->window() != nullptr) {
            engine::window_ops::bringToFront(*guard->window());
        }
    };
}

namespace {

// The space id and status a link names; nothing for a link of neither form.
std::optional<std::pair<QString, QString>> targetOf(const QString& link) {
    if (link.startsWith(kPublishedPrefix)) {
        return std::pair(link.mid(kPublishedPrefix.size()), QStringLiteral("PUBLISHED"));
    }
    if (link.startsWith(kDraftPrefix)) {
        return std::pair(link.mid(kDraftPrefix.size()), QStringLiteral("DRAFT"));
    }
    return std::nullopt;
}

void actOn(const QString& link, const SharePageOpener& openSharePage) {
    if (const auto target = targetOf(link)) {
        openIfSpaceId(target->first, target->second, openSharePage);
    }
}

// The watch of the start-up's decision; a later initDeepLink replaces it.
QPointer<QObject>& decisionWatch() {
    static QPointer<QObject> watch;
    return watch;
}

// Once the start-up has signed the user in and the main screen is built, the held links are acted
// on in order; when it shows the sign-in screen instead, they are dropped. Until the held links
// are acted on, links that come meanwhile queue behind them.
void watchStartUpDecision(const SharePageOpener& openSharePage) {
    // Without this an earlier watch would react to the same decision as the new one. Deleting a
    // null pointer does nothing.
    delete decisionWatch().data();
    auto* watch = new QObject(QCoreApplication::instance());
    decisionWatch() = watch;
    // deleteLater leaves the watch alive until control returns to the event loop, so this flag
    // keeps a further change of the screen from being handled as a second decision.
    auto decided = std::make_shared<bool>(false);
    observable::observe(
        watch, [] { return app::globalStore().current.get(); },
        [watch, decided, openSharePage](Current current) {
            if (*decided || startUpUndecided(current)) {
                return;
            }
            *decided = true;
            watch->deleteLater();
            if (current != Current::main || !signedIn()) {
                heldLinks().take();
                return;
            }
            // The timer belongs to the application because the watch is about to be deleted and
            // would take a timer of its own with it. The links stay held until it fires, which
            // makes newer ones queue behind them.
            QTimer::singleShot(0, QCoreApplication::instance(), [openSharePage] {
                const QStringList links = heldLinks().take();
                // The user may have signed out since the decision; the links already taken are
                // then dropped.
                if (!signedIn()) {
                    return;
                }
                for (const QString& link : links) {
                    actOn(link, openSharePage);
                }
            });
        },
        QStringLiteral("deep links of the start"));
}

} // namespace

void HeldLinks::hold(const QString& link) {
    // The oldest link gives way, so the list never grows beyond kMaxHeld.
    if (links_.size() >= kMaxHeld) {
        links_.removeFirst();
        logger::log(QStringLiteral("deep link dropped: %1 newer links wait for the start-up").arg(kMaxHeld),
                    LogLevel::warning);
    }
    links_.append(link);
}

// Empties the list as it returns it, so no link is handed out twice.
QStringList HeldLinks::take() { return std::exchange(links_, {}); }

bool HeldLinks::isEmpty() const { return links_.isEmpty(); }

QString HeldLinks::lastOpening() const {
    // Searches from the newest back and skips links that would open nothing. With game/a1,
    // draft/b2 and an unknown link held, the draft link is returned.
    for (auto link = links_.crbegin(); link != links_.crend(); ++link) {
        const auto target = targetOf(*link);
        if (target && isSpaceId(target->first)) {
            return *link;
        }
    }
    return {};
}

HeldLinks& heldLinks() {
    static HeldLinks links;
    return links;
}

namespace {

// The listener initDeepLink registered with, for the hand-over.
DeeplinkListener*& listening() {
    // Not owned: the listener given to initDeepLink has to stay alive for as long as handOverLinks
    // may be called. Null before that, and then only held links are returned.
    static DeeplinkListener* listener = nullptr;
    return listener;
}

} // namespace

QCoro::Task<QStringList> handOverLinks() {
    QStringList waiting;
    if (DeeplinkListener* listener = listening()) {
        QCoro::Task<QStringList> ending = listener->handOver();
        waiting = co_await std::move(ending);
    }
    // Received now, after every link the handler has held.
    for (const QString& link : waiting) {
        logger::log(logger::outside(link));
    }
    // The held links are taken after the wait, because a listen may have added some during it.
    // They came earlier than the waiting ones and so go first.
    co_return heldLinks().take() + waiting;
}

void parseUrl(const QString& link, const SharePageOpener& openSharePage) {
    logger::log(logger::outside(link));
    if (signedIn()) {
        actOn(link, openSharePage);
    }
}

void initDeepLink(DeeplinkListener& listener, SharePageOpener openSharePage) {
    // A start begins with nothing held.
    heldLinks().take();
    listening() = &listener;
    // Has to precede the registration below, which moves openSharePage away; the watch keeps its
    // own copy.
    watchStartUpDecision(openSharePage);
    listener.listenDeeplink([openSharePage = std::move(openSharePage)](const QString& link) {
        const bool undecided =
            observable::untracked([] { return startUpUndecided(app::globalStore().current.get()); });
        // The second condition covers the time between the decision and the opening of the held
        // links, when a new link would otherwise overtake them.
        if (undecided || !heldLinks().isEmpty()) {
            logger::log(logger::outside(link));
            heldLinks().hold(link);
            return;
        }
        parseUrl(link, openSharePage);
    });
    logger::log("Deep link been initialized.");
}

} // namespace deep_link
