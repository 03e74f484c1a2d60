#include "app/view/space/version_actions.h"

#include "app/utils/spawn.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/space/space_dialogs.h"
#include "app/view/version_alerts/delete_draft_game_alert.h"
#include "app/view/version_alerts/delete_game_alert.h"
#include "app/view/version_alerts/mobile_ready_alert.h"
#include "app/view/version_alerts/publish_confirm_alert.h"
#include "app/view/version_alerts/replace_draft_alert.h"
#include "app/view/version_alerts/unable_publish_alert.h"

namespace version_actions {

namespace {

void warn(const QPointer<QWidget>& context, const QString& text, double width) {
    if (context) {
        Toast::toast(context, text, NotificationType::warning, width);
    }
}

void reloadOrWarn(const QPointer<QWidget>& context, const VersionCardData& card, bool ok, const QString& text,
                  double width) {
    if (!context) {
        return;
    }
    if (ok) {
        if (card.onReload) {
            card.onReload();
        }
        return;
    }
    warn(context, text, width);
}

// Runs one flag-returning store operation and reports its outcome on the card.
QCoro::Task<> change(QPointer<QWidget> context, VersionCardData card, QCoro::Task<bool> operation,
                     QString failure, double width) {
    const bool ok = co_await std::move(operation);
    reloadOrWarn(context, card, ok, failure, width);
}

const QString kDeleteFailed = QStringLiteral("Delete failed. Please try again.");
const QString kPublishGameFailed = QStringLiteral("Publish game failed, please retry.");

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
    void handOver() { armed_ = false; }

private:
    MainPageStore& store_;
    bool armed_ = true;
};

QCoro::Task<> publishNow(QPointer<QWidget> context, MainPageStore& store, VersionCardData card) {
    PublishingGuard guard(store);
    const bool ok = co_await store.publishGame(QString::fromStdString(card.game->id()));
    store.publishing.set(false);
    reloadOrWarn(context, card, ok, QStringLiteral("Publish failed, please retry."), 240);
}

} // namespace

void deleteDraft(QWidget* context, MainPageStore& store, const VersionCardData& card) {
    QPointer<QWidget> guard(context);
    delete_draft_game_alert::showDeleteDraftGameView(context, card.game, [guard, &store, card] {
        spawn(change(guard, card, store.deleteDraftGame(QString::fromStdString(card.game->id())),
                     kDeleteFailed, 260),
              QStringLiteral("deleteDraftGame"));
    });
}

void removePublished(QWidget* context, MainPageStore& store, const VersionCardData& card) {
    QPointer<QWidget> guard(context);
    delete_game_alert::showDeleteGameView(context, card.game, [guard, &store, card] {
        spawn(change(guard, card, store.deprecatePublishGame(QString::fromStdString(card.game->id())),
                     kDeleteFailed, 260),
              QStringLiteral("deprecatePublishGame"));
    });
}

void backupToDraft(QWidget* context, MainPageStore& store, const VersionCardData& card) {
    QPointer<QWidget> guard(context);
    const auto backup = [guard, &store, card] {
        spawn(change(guard, card, store.backupToDraft(QString::fromStdString(card.game->id())),
                     QStringLiteral("Backup to draft failed, please retry."), 290),
              QStringLiteral("backupToDraft"));
    };
    if (!card.hasDraft) {
        backup();
        return;
    }
    replace_draft_alert::showReplaceDraftView(context, backup);
}

void publish(QWidget* context, MainPageStore& store, const VersionCardData& card) {
    QPointer<QWidget> guard(context);
    const auto& show = view::spaceDialogs().showPublishSpaceInfo;
    if (!show) {
        return;
    }
    show(
        context, card.game, card.firstGame,
        [guard, &store, card] { spawn(onPublish(guard, store, card), QStringLiteral("onPublish")); },
        card.onChanged);
}

QCoro::Task<> onPublish(QPointer<QWidget> context, MainPageStore& store, VersionCardData card) {
    if (card.game->featured_size() == 0) {
        if (context) {
            unable_publish_alert::showUnablePublishAlert(context);
        }
        co_return;
    }
    PublishingGuard guard(store);
    store.publishing.set(true);
    const std::optional<GamePtr> draft = co_await store.getDraftGame(QString::fromStdString(card.game->id()));
    if (!draft) {
        store.publishing.set(false);
        warn(context, kPublishGameFailed, 275);
        co_return;
    }
    if (!context) {
        co_return;
    }
    if ((*draft)->mobileready()) {
        guard.handOver();
        co_await publishGame(context, store, std::move(card));
        co_return;
    }
    guard.handOver();
    mobile_ready_alert::showMobileReadyAlert(
        context,
        [context, &store, card] { spawn(publishGame(context, store, card), QStringLiteral("publishGame")); },
        [&store] { store.publishing.set(false); });
}

QCoro::Task<> publishGame(QPointer<QWidget> context, MainPageStore& store, VersionCardData card) {
    PublishingGuard guard(store);
    const auto items = co_await store.fetchCheckoutGameAssetItems(card.game);
    if (!items) {
        store.publishing.set(false);
        warn(context, kPublishGameFailed, 275);
        co_return;
    }
    if (!context) {
        co_return;
    }
    if (!items->isEmpty()) {
        const auto& checkout = view::spaceDialogs().showCheckout;
        if (!checkout) {
            co_return;
        }
        guard.handOver();
        QPointer<QWidget> owner(context);
        checkout(context, card.game, card.firstIsPublished, *items, [owner, card] {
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
    if (!card.firstIsPublished) {
        co_await publishNow(context, store, std::move(card));
        co_return;
    }
    publish_confirm_alert::showPublishConfirmAlert(
        context, card.game,
        [context, &store, card] { spawn(publishNow(context, store, card), QStringLiteral("publishGame")); },
        [&store] { store.publishing.set(false); });
}

} // namespace version_actions
