/*
 * Shows one child at a time, chosen by buildChild() from loading_, loadSuccess_ and editing_. A
 * change to these flags shows up once buildChild() runs again, so each method that sets them ends
 * its change with that call. The constructor and reload() put the spinner up first and then start
 * load(), which fills games_ and swaps in the result.
 */
#include "app/view/profile/profile_view.h"

#include "app/global/store/global_store.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/utils/spawn.h"
#include "app/view/explore/page_states.h"
#include "app/view/main_view/nav_left.h"
#include "app/view/main_view/widgets/customize_title_bar.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/profile/profile_card.h"
#include "app/view/profile/profile_edit_view.h"

#include <QVBoxLayout>

ProfileView::ProfileView(MainPageStore& store, WembleStore& wemble, QWidget* parent)
    : QWidget(parent), store_(store), wemble_(wemble) {
    setObjectName(QStringLiteral("ProfileView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildChild();
    spawn(load(), QStringLiteral("ProfileView.load"));
}

QWidget* ProfileView::page(MainPageStore& store) {
    return new TwoPartTitleBar(new NavLeft(Menu::None, store, app::globalStore()),
                               new ProfileView(store, app::wembleStore()));
}

void ProfileView::onEdit() {
    editing_ = !editing_;
    buildChild();
}

// Appends to what games_ already holds; it neither clears the list nor looks for duplicates.
void ProfileView::addGames(const GameList& games) {
    for (const GamePtr& game : games) {
        if (game->status() == "PUBLISHED") {
            games_.append(game);
        }
    }
}

// Reached from the failed view, whose load added no games, so games_ needs no clearing before the
// next load appends to it.
void ProfileView::reload() {
    loading_ = true;
    buildChild();
    spawn(load(), QStringLiteral("ProfileView.load"));
}

QCoro::Task<void> ProfileView::load() {
    QPointer<ProfileView> self(this);
    const PageDataPtr entry = store_.pageData();
    const std::shared_ptr<User> user = entry && entry->user ? entry->user : std::make_shared<User>();
    QCoro::Task<std::optional<GameList>> loading =
        store_.loadAllGames(QString::fromStdString(user->id()), QString::fromStdString(user->type()));
    const std::optional<GameList> result = co_await std::move(loading);
    // The page can be closed while the load is awaited; no member may be touched before this
    // check.
    if (!self) {
        co_return;
    }
    loadSuccess_ = result.has_value();
    if (result) {
        addGames(*result);
    }
    loading_ = false;
    buildChild();
}

void ProfileView::buildChild() {
    if (child_ != nullptr) {
        // Later: the swap may come from a click inside the old child.
        layout()->removeWidget(child_);
        child_->hide();
        child_->deleteLater();
    }
    QWidget* next = nullptr;
    // Loading is tested first, so a loadSuccess_ still false from the last try does not hide the
    // spinner during a retry.
    if (loading_) {
        next = page_states::loadingView(this);
    } else if (!loadSuccess_) {
        next = page_states::reloadView([this] { reload(); }, this);
        // Made a child of the failed view, so it goes away with it at the next swap.
        auto* back = new BackWidget(
            32, 32, [this] { store_.back(); }, next);
        back->setObjectName(QStringLiteral("BackWidget"));
        back->move(31, 40);
    } else if (editing_) {
        next = new ProfileEditView([this] { onEdit(); }, store_, wemble_, this);
    } else {
        next = new ProfileShowView([this] { onEdit(); }, games_, store_, wemble_, this);
    }
    child_ = next;
    layout()->addWidget(next);
    next->show();
}
