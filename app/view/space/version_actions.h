#pragma once

#include "app/view/main_view/action_origin.h"
#include "app/view/main_view/store/main_page_store.h"

#include <QWidget>
#include <functional>

// What a version card knows about its version and its space.
struct VersionCardData {
    GamePtr game;
    GamePtr firstGame;
    bool hasDraft = false;
    bool firstIsPublished = false;
    // Reload the page's versions through its loading state.
    std::function<void()> onReload;
    // Rebuild the page.
    std::function<void()> onChanged;
};

// The actions of a version card that change the space on the gateway. Each asks first where
// it must, calls one store operation, and ends with the page's reload or a warning toast. The
// page is the space page that holds the card (`context`), which a resize may rebuild meanwhile.
// Once another page is shown, what needs no further answer of the user still runs to its end
// and its outcome shows over that page; a step that would ask ends the action with a toast that
// says it was not finished. Nothing more happens once the user has signed out.
namespace version_actions {

void deleteDraft(QWidget* context, MainPageStore& store, const VersionCardData& card);
void removePublished(QWidget* context, MainPageStore& store, const VersionCardData& card);
void backupToDraft(QWidget* context, MainPageStore& store, const VersionCardData& card);

// The publish chain: Space Info, featured screenshots, the draft's mobile readiness, unpaid
// asset items, replacing the published version. The publishing flag is up from the draft
// lookup until the chain ends, whichever way it ends.
void publish(QWidget* context, MainPageStore& store, const VersionCardData& card);
// The chain after the Space Info dialog saved.
QCoro::Task<> onPublish(ActionOrigin origin, VersionCardData card);
// The chain from the asset-item check on.
QCoro::Task<> publishGame(ActionOrigin origin, VersionCardData card);

} // namespace version_actions
