#pragma once

#include "app/view/main_view/store/main_page_store.h"

#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

// The dialogs and bodies of neighbouring features that the space page opens. The application
// fills them with the real ones (space_dialogs_default.cpp); tests put stand-ins that record.
struct SpaceDialogs {
    // The Space Info dialog for editing; on-saved after a successful save.
    std::function<void(QWidget* context, GamePtr game, std::function<void()> onSaved)> showEditSpaceInfo;
    // The Space Info dialog for publishing; it saves into `draft` and `first`, closes, runs
    // on-changed and then on-publish.
    std::function<void(QWidget* context, GamePtr draft, GamePtr first, std::function<void()> onPublish,
                       std::function<void()> onChanged)>
        showPublishSpaceInfo;
    // The checkout of unpaid asset items; it publishes, clears the publishing flag and runs
    // on-done after a successful publish.
    std::function<void(QWidget* context, GamePtr game, bool hasPublished,
                       QList<std::shared_ptr<GameAssetItem>> items, std::function<void()> onDone)>
        showCheckout;
    // The share dialog of a draft.
    std::function<void(QWidget* context, GamePtr game)> showShareDraft;
    // The confirmation before a whole space is deleted.
    std::function<void(QWidget* context, GamePtr game, std::function<void()> onDelete)> showDeleteProject;
    // The body of a space without content yet (its left inset, the space).
    std::function<QWidget*(MainPageStore& store, double leftInset, GamePtr game)> makeEmptyState;
};

// The process-wide set, made on first use with the application's dialogs.
namespace view {
SpaceDialogs& spaceDialogs();
} // namespace view
