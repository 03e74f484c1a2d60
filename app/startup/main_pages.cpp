#include "app/startup/main_pages.h"

#include "app/view/explore/explore_view.h"
#include "app/view/main_view/main_view.h"
#include "app/view/my_spaces/my_spaces_view.h"
#include "app/view/profile/profile_view.h"
#include "app/view/templates/template_view.h"

void registerMainPages() {
    main_view_pages::registerPage(PageEnum::play, &ExploreView::page);
    main_view_pages::registerPage(PageEnum::mySpace, &MyProjectView::page);
    main_view_pages::registerPage(PageEnum::template_, &TemplateView::page);
    main_view_pages::registerPage(PageEnum::profile, &ProfileView::page);
    main_view_pages::registerPage(PageEnum::otherProfile, &ProfileView::page);
}
