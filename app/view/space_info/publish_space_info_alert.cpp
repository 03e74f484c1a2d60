/*
 * Adds Cancel and Publish buttons to the shared form and saves the draft as the first step of
 * publishing. The publishing itself belongs to the onPublish callback, which runs only if the save
 * succeeded and the dialog still exists when the answer comes. A successful save updates the local
 * records in either case, so they match what was stored. A failed save changes no record and
 * leaves the dialog open for another try.
 */
#include "app/view/space_info/publish_space_info_alert.h"

#include "app/styles/fonts.h"
#include "app/utils/spawn.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "platform/observable/observable.h"

#include <QHBoxLayout>
#include <QPointer>

namespace space_info {

PublishSpaceInfoView::PublishSpaceInfoView(GamePtr draft, GamePtr first, std::function<void()> onPublish,
                                           std::function<void()> onChanged, SpaceInfoServices services,
                                           QWidget* parent)
    : SpaceInfoForm(std::move(draft), std::move(services), parent), first_(std::move(first)),
      onPublish_(std::move(onPublish)), onChanged_(std::move(onChanged)) {
    setObjectName(QStringLiteral("PublishSpaceInfoView"));
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    row->addStretch();
    // Closing does not stop a save that is already running; publish() notices afterwards that the
    // view is gone and skips onPublish.
    auto* cancel = new CancelButton(
        110, 40, 60, true, QStringLiteral("Cancel"), [this] { closeDialog(); }, text_styles::kCancelLabel);
    cancel->setObjectName(QStringLiteral("Cancel"));
    row->addWidget(cancel);
    publish_ = new ConfirmButton(
        116, 40, 50, false, QStringLiteral("Publish"),
        [this] { spawn(publish(), QStringLiteral("publishSpaceInfo")); }, text_styles::kConfirmLabelBlack);
    publish_->setObjectName(QStringLiteral("Publish"));
    row->addWidget(publish_);
    row->addStretch();
    setFooter(footer);
}

// Follows the same rule as saving, because enablePublish() just forwards to enableSave().
void PublishSpaceInfoView::refresh() {
    if (publish_ != nullptr) {
        publish_->setButtonEnabled(enablePublish());
    }
}

// The same draft can be held in several separate records, and each needs the new values. Id and
// status must both match: for a draft with id 7, a published record with id 7 is left alone. Null
// entries are skipped, as is the draft itself, already written above.
void PublishSpaceInfoView::changeGameInfo(const GamePtr& draft, const QList<GamePtr>& others,
                                          const SpaceInfoValues& values) {
    writeInto(*draft, values);
    for (const GamePtr& other : others) {
        // Another version of the space (a published one above all) keeps its own values.
        if (other && other != draft && other->id() == draft->id() && other->status() == draft->status()) {
            writeInto(*other, values);
        }
    }
}

QCoro::Task<> PublishSpaceInfoView::publish() {
    // These copies keep the records and callbacks alive through the wait and through
    // closeDialog(), after which the members may no longer exist. The values are read once, so
    // what was sent is also what gets written into the records.
    const QPointer<PublishSpaceInfoView> self(this);
    MainPageStore* store = services_.store;
    const GamePtr draft = game_;
    const GamePtr first = first_;
    const auto onChanged = onChanged_;
    const auto onPublish = onPublish_;
    const SpaceInfoValues saved = values();
    QCoro::Task<bool> saving = store->saveDraftGameInfo(
        QString::fromStdString(draft->id()), saved.name, saved.description, saved.urls.defaultUrls,
        saved.urls.desktopUrls, saved.urls.mobileUrls, saved.maxPlayers.toInt());
    const bool ok = co_await std::move(saving);
    if (!ok) {
        if (self) {
            Toast::toast(this, QStringLiteral("Publish failed, please retry."), NotificationType::warning,
                         235);
        }
        co_return;
    }
    // Read after the wait, so it is the version selected when the save finished, not the one
    // selected when the button was pressed.
    const GamePtr selected = observable::untracked([store] { return store->selectedGame.get(); });
    changeGameInfo(draft, {first, selected}, saved);
    if (!self) {
        // Cancelled while saving: the saved values show, but nothing is published.
        if (onChanged) {
            onChanged();
        }
        co_return;
    }
    // The order matters: the records already hold the new values when onChanged runs, and the
    // dialog has been told to close before onPublish can open anything of its own. From here on
    // only local copies are used.
    closeDialog();
    if (onChanged) {
        onChanged();
    }
    if (onPublish) {
        onPublish();
    }
}

} // namespace space_info

namespace publish_space_info_alert {

void showPublishSpaceInfoAlert(QWidget* context, GamePtr draft, GamePtr first,
                               std::function<void()> onPublish, std::function<void()> onChanged) {
    // Forwards with the standard services and drops the returned route, so this caller gets no
    // handle on the dialog.
    showPublishSpaceInfoAlert(context, std::move(draft), std::move(first), std::move(onPublish),
                              std::move(onChanged), space_info::SpaceInfoServices::standard());
}

DialogRoute* showPublishSpaceInfoAlert(QWidget* context, GamePtr draft, GamePtr first,
                                       std::function<void()> onPublish, std::function<void()> onChanged,
                                       space_info::SpaceInfoServices services) {
    return showDialog(context, new space_info::PublishSpaceInfoView(
                                   std::move(draft), std::move(first), std::move(onPublish),
                                   std::move(onChanged), std::move(services)));
}

} // namespace publish_space_info_alert
