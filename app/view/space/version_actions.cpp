/*
 * Carries out the actions of a version card: deleting, removing, backing up and publishing. The
 * first three run one store operation through change, which reports the outcome in finish.
 * Publishing is a chain: publish opens the info dialog, onPublish checks the draft, publishGame
 * checks the asset items and publishNow publishes, with dialogs in between. onPublish raises the
 * store's publishing flag, and the duty of lowering it moves along the chain. An ActionOrigin
 * stands for the page the action began on, since that page may be gone when an answer arrives.
 */
#include "app/view/space/version_actions.h"

#include "app/utils/spawn.h"
#include "app/view/main_view/action_origin.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/space/space_dialogs.h"
#include "app/view/space/space_view.h"
#include "app/view/version_alerts/delete_draft_game_alert.h"
#include "app/view/version_alerts/delete_game_alert.h"
#include "app/view/version_alerts/mobile_ready_alert.h"
#include "app/view/version_alerts/publish_confirm_alert.h"
#include "app/view/version_alerts/replace_draft_alert.h"
#include "app/view/version_alerts/unable_publish_alert.h"

namespace version_actions {

namespace {

const QString kDeleteFailed = QStringLiteral("Delete failed. Please try again.");
const QString kDeleted = QStringLiteral("Delete successfully.");
const QString kPublishGameFailed = QStringLiteral("Publish game failed, please retry.");

// How a change ends. While the page is shown, success reloads it and failure warns over it; once
// another page is shown, a toast over that page says either.
void finish(const ActionOrigin& origin, const VersionCardData& card, bool ok, const QString& success,
            double successWidth, const QString& failure, double failureWidth) {
    // Once the session has ended neither a toast nor a reload follows, whatever the outcome.
    if (origin.sessionEnded()) {
        return;
    }
    if (!ok) {
        origin.toast(failure, NotificationType::warning, failureWidth);
        return;
    }
    if (origin.page() == nullptr) {
        origin.toast(success, NotificationType::success, successWidth);
        return;
    }
    if (card.onReload) {
        card.onReload();
    }
}

// The chain needs the user's answer in a dialog over the page, and another page is shown.
void notFinished(const ActionOrigin& origin) {
    origin.toast(QStringLiteral("Publish not finished, please retry."), NotificationType::warning, 285);
}

// Runs one flag-returning store operation and reports its outcome.
QCoro::Task<> change(ActionOrigin origin, VersionCardData card, QCoro::Task<bool> operation, QString success,
                     double successWidth, QString failure, double failureWidth) {
    // Origin, card and texts were taken by value and live in the coroutine's frame, so they
    // outlast the dialog callback that started the operation.
    const bool ok = co_await std::move(operation);
    finish(origin, card, ok, success, successWidth, failure, failureWidth);
}

// Drops the publishing flag when the chain leaves this scope, normally or by an exception,
// unless the flag has been handed on to a dialog that ends the chain itself.
class PublishingGuard {
public:
    explicit PublishingGuard(MainPageStore& store) : store_(store) {}
    ~PublishingGuard() {
        if (armed_) {
            store_.publishing.set(false);
        }
    }
    PublishingGuard(const PublishingGuard&) = delete;
    PublishingGuard& operator=(const PublishingGuard&) = delete;
    // After this call the next step must lower the flag, by a guard of its own or from a dialog's
    // callback.
    void handOver() { armed_ = false; }

private:
    MainPageStore& store_;
    bool armed_ = true;
};

QCoro::Task<> publishNow(ActionOrigin origin, VersionCardData card) {
    MainPageStore& store = origin.store();
    PublishingGuard guard(store);
    QCoro::Task<bool> publishing = store.publishGame(QString::fromStdString(card.game->id()));
    const bool ok = co_await std::move(publishing);
    // Lowered before finish so that a reload started there already finds the flag down. The guard
    // lowers it again on leaving, and covers an exception during the wait.
    store.publishing.set(false);
    finish(origin, card, ok, QStringLiteral("Publish successfully."), 205,
           QStringLiteral("Publish failed, please retry."), 240);
}

} // namespace

void deleteDraft(QWidget* context, MainPageStore& store, const VersionCardData& card) {
    // Taken at the press, while the card is still inside its page. The lambda keeps a copy of the
    // card's data, as a reload can destroy the card before the user answers; the store is held by
    // reference and must outlive the dialog.
    const ActionOrigin origin(store, enclosingPage<SpaceView>(context));
    delete_draft_game_alert::showDeleteDraftGameView(context, card.game, [origin, &store, card] {
        spawn(change(origin, card, store.deleteDraftGame(QString::fromStdString(card.game->id())), kDeleted,
                     200, kDeleteFailed, 260),
              QStringLiteral("deleteDraftGame"));
    });
}

void removePublished(QWidget* context, MainPageStore& store, const VersionCardData& card) {
    const ActionOrigin origin(store, enclosingPage<SpaceView>(context));
    delete_game_alert::showDeleteGameView(context, card.game, [origin, &store, card] {
        spawn(change(origin, card, store.deprecatePublishGame(QString::fromStdString(card.game->id())),
                     kDeleted, 200, kDeleteFailed, 260),
              QStringLiteral("deprecatePublishGame"));
    });
}

void backupToDraft(QWidget* context, MainPageStore& store, const VersionCardData& card) {
    const ActionOrigin origin(store, enclosingPage<SpaceView>(context));
    const auto backup = [origin, &store, card] {
        spawn(change(origin, card, store.backupToDraft(QString::fromStdString(card.game->id())),
                     QStringLiteral("Backup to draft successfully."), 255,
                     QStringLiteral("Backup to draft failed, please retry."), 290),
              QStringLiteral("backupToDraft"));
    };
    // With no draft there is nothing to overwrite, so the backup starts at once; otherwise the
    // same callback is left to the replace dialog.
    if (!card.hasDraft) {
        backup();
        return;
    }
    replace_draft_alert::showReplaceDraftView(context, backup);
}

void publish(QWidget* context, MainPageStore& store, const VersionCardData& card) {
    const auto& show = view::spaceDialogs().showPublishSpaceInfo;
    if (!show) {
        return;
    }
    const ActionOrigin origin(store, enclosingPage<SpaceView>(context));
    show(
        context, card.game, card.firstGame,
        [origin, card] { spawn(onPublish(origin, card), QStringLiteral("onPublish")); }, card.onChanged);
}

QCoro::Task<> onPublish(ActionOrigin origin, VersionCardData card) {
    MainPageStore& store = origin.store();
    if (origin.sessionEnded()) {
        co_return;
    }
    // A version without any featured entry is not published: the chain ends here, before the flag
    // is raised.
    if (card.game->featured_size() == 0) {
        if (QWidget* over = origin.over()) {
            unable_publish_alert::showUnablePublishAlert(over);
        }
        co_return;
    }
    // The guard exists before the flag goes up, so each return below, and an exception while
    // waiting, lowers it again unless it was handed over.
    PublishingGuard guard(store);
    store.publishing.set(true);
    QCoro::Task<std::optional<GamePtr>> lookup = store.getDraftGame(QString::fromStdString(card.game->id()));
    const std::optional<GamePtr> draft = co_await std::move(lookup);
    if (!draft) {
        origin.toast(kPublishGameFailed, NotificationType::warning, 275);
        co_return;
    }
    if (origin.sessionEnded()) {
        co_return;
    }
    // The value is read from the draft just fetched, not from the card, whose data may be older.
    // publishGame makes a guard of its own, so this one lets go first.
    if ((*draft)->mobileready()) {
        guard.handOver();
        QCoro::Task<> rest = publishGame(origin, std::move(card));
        co_await std::move(rest);
        co_return;
    }
    QWidget* page = origin.page();
    if (page == nullptr) {
        notFinished(origin);
        co_return;
    }
    // No coroutine holds the flag while the alert is open, so both callbacks deal with it: the
    // first starts publishGame with its guard, the second lowers the flag.
    guard.handOver();
    mobile_ready_alert::showMobileReadyAlert(
        page, [origin, card] { spawn(publishGame(origin, card), QStringLiteral("publishGame")); },
        [target = &store] { target->publishing.set(false); });
}

QCoro::Task<> publishGame(ActionOrigin origin, VersionCardData card) {
    MainPageStore& store = origin.store();
    // The flag is already up, raised by onPublish; this guard only takes over lowering it.
    PublishingGuard guard(store);
    QCoro::Task<std::optional<QList<std::shared_ptr<GameAssetItem>>>> checking =
        store.fetchCheckoutGameAssetItems(card.game);
    const auto items = co_await std::move(checking);
    if (!items) {
        origin.toast(kPublishGameFailed, NotificationType::warning, 275);
        co_return;
    }
    if (origin.sessionEnded()) {
        co_return;
    }
    // No items and nothing published goes straight on. With 2 items the checkout opens, whether or
    // not the first version is published; with 0 items and a published first version the confirm
    // alert asks instead.
    if (items->isEmpty() && !card.firstIsPublished) {
        guard.handOver();
        QCoro::Task<> publishing = publishNow(origin, std::move(card));
        co_await std::move(publishing);
        co_return;
    }
    // Paying for the items or replacing the published version is the user's choice, asked
    // over the page.
    QWidget* page = origin.page();
    if (page == nullptr) {
        notFinished(origin);
        co_return;
    }
    if (!items->isEmpty()) {
        const auto& checkout = view::spaceDialogs().showCheckout;
        if (!checkout) {
            co_return;
        }
        guard.handOver();
        // The checkout may report after the page has been destroyed; the QPointer is then null and
        // the callback does nothing.
        QPointer<QWidget> owner(page);
        checkout(page, card.game, card.firstIsPublished, *items, [owner, card] {
            if (owner && card.onReload) {
                card.onReload();
            }
            if (owner) {
                owner->update();
            }
        });
        co_return;
    }
    guard.handOver();
    publish_confirm_alert::showPublishConfirmAlert(
        page, card.game, [origin, card] { spawn(publishNow(origin, card), QStringLiteral("publishGame")); },
        [target = &store] { target->publishing.set(false); });
}

} // namespace version_actions
