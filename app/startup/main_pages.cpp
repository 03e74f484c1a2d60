#include "app/startup/main_pages.h"

#include "app/view/explore/explore_view.h"
#include "app/view/main_view/main_view.h"

void registerMainPages() { main_view_pages::registerPage(PageEnum::play, &ExploreView::page); }
