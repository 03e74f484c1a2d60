/*
 * Adds a Save button to the shared form and stores the form's values without closing the dialog. A
 * click starts save() as a detached coroutine, which sends the values, copies them into the game
 * record on success, runs the callback and then reports with a toast. The dialog may disappear
 * during the request, so the record and the callback are handled apart from the view.
 */
#include "app/view/space_info/edit_space_info_alert.h"

#include "app/styles/fonts.h"
#include "app/utils/spawn.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"

#include <QHBoxLayout>
#include <QPointer>

namespace space_info {

EditSpaceInfoView::EditSpaceInfoView(GamePtr game, std::function<void()> onSaved, SpaceInfoServices services,
                                     QWidget* parent)
    : SpaceInfoForm(std::move(game), std::move(services), parent), onSaved_(std::move(onSaved)) {
    setObjectName(QStringLiteral("EditSpaceInfoView"));
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    save_ = new ConfirmButton(
        92, 40, 50, false, QStringLiteral("Save"),
        [this] { spawn(save(), QStringLiteral("saveDraftGameInfo")); }, text_styles::kConfirmLabelBlack);
    save_->setObjectName(QStringLiteral("Save"));
    row->addWidget(save_, 0, Qt::AlignCenter);
    setFooter(footer);
}

// The button pointer is null until the constructor has made the button, so a call before that does
// nothing.
void EditSpaceInfoView::refresh() {
    if (save_ != nullptr) {
        save_->setButtonEnabled(enableSave());
    }
}

QCoro::Task<> EditSpaceInfoView::save() {
    // What is needed after the wait is copied into the coroutine first, because the members go
    // away with the dialog. The form is also read just once, so edits made during the request do
    // not reach the record.
    const QPointer<EditSpaceInfoView> self(this);
    const GamePtr game = game_;
    const std::function<void()> onSaved = onSaved_;
    const SpaceInfoValues saved = values();
    QCoro::Task<bool> saving = services_.store->saveDraftGameInfo(
        QString::fromStdString(game->id()), saved.name, saved.description, saved.urls.defaultUrls,
        saved.urls.desktopUrls, saved.urls.mobileUrls, saved.maxPlayers.toInt());
    const bool ok = co_await std::move(saving);
    if (ok) {
        // The space now holds these values, whether or not the dialog is still open.
        writeInto(*game, saved);
        // On failure neither the record nor the callback is touched, so the page keeps showing the
        // old values.
        if (onSaved) {
            onSaved();
        }
    }
    // Tested after the callback, which might itself take the dialog down; the toasts below need a
    // living view.
    if (!self) {
        co_return;
    }
    if (ok) {
        Toast::toast(this, QStringLiteral("Save successfully."), NotificationType::success, 183);
    } else {
        Toast::toast(this, QStringLiteral("Save failed, please retry."), NotificationType::warning, 223);
    }
}

} // namespace space_info

namespace edit_space_info_alert {

void showEditSpaceInfoAlert(QWidget* context, GamePtr game, std::function<void()> onSaved) {
    showEditSpaceInfoAlert(context, std::move(game), std::move(onSaved),
                           space_info::SpaceInfoServices::standard());
}

DialogRoute* showEditSpaceInfoAlert(QWidget* context, GamePtr game, std::function<void()> onSaved,
                                    space_info::SpaceInfoServices services) {
    return showDialog(
        context, new space_info::EditSpaceInfoView(std::move(game), std::move(onSaved), std::move(services)));
}

} // namespace edit_space_info_alert
