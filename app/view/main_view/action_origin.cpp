/*
 * Notes the page, its window and the session when an action starts, and later picks what its
 * outcome may show over.
 */
#include "app/view/main_view/action_origin.h"

// The window is noted now, since a deleted page could no longer name it.
ActionOrigin::ActionOrigin(MainPageStore& store, QWidget* page)
    : store_(&store), page_(page), window_(page != nullptr ? page->window() : nullptr),
      session_(store.session()) {}

QWidget* ActionOrigin::page() const {
    // The main view hides a page it replaces before deleting it later.
    return page_ && page_->isVisibleTo(page_->window()) ? page_.data() : nullptr;
}

QWidget* ActionOrigin::over() const {
    QWidget* shown = page();
    return shown != nullptr ? shown : window_.data();
}

void ActionOrigin::toast(const QString& text, NotificationType type, double width) const {
    if (sessionEnded()) {
        return;
    }
    if (QWidget* context = over()) {
        Toast::toast(context, text, type, width);
    }
}
