#include "app/view/main_view/action_origin.h"

ActionOrigin::ActionOrigin(MainPageStore& store, QWidget* page)
    : store_(&store), page_(page), window_(page != nullptr ? page->window() : nullptr),
      session_(store.session()) {}

QWidget* ActionOrigin::over() const { return page_ ? page_.data() : window_.data(); }

void ActionOrigin::toast(const QString& text, NotificationType type, double width) const {
    if (sessionEnded()) {
        return;
    }
    if (QWidget* context = over()) {
        Toast::toast(context, text, type, width);
    }
}
