/*
 * Ties page kinds of the main view to the functions that build them from a MainPageStore, wrapping
 * in lambdas those that need a further argument.
 */
#include "app/startup/main_pages.h"

#include "app/utils/configuration.h"
#include "app/utils/settings.h"
#include "app/view/explore/explore_view.h"
#include "app/view/game_detail/game_detail_view.h"
#include "app/view/main_view/main_view.h"
#include "app/view/my_spaces/my_spaces_view.h"
#include "app/view/profile/profile_view.h"
#include "app/view/templates/template_view.h"
#include "platform/engine/window_frame.h"

void registerMainPages() {
    main_view_pages::registerPage(PageEnum::play, &ExploreView::page);
    main_view_pages::registerPage(PageEnum::mySpace, [](MainPageStore& store) {
        return MyProjectView::page(store, MySpacesContext{});
    });
    main_view_pages::registerPage(PageEnum::template_, &TemplateView::page);
    // The start-up has read the same settings file already, so it reads here as well.
    const QString webSite = DeploymentSettings::load(DeploymentSettings::defaultFile())
                                .webSite(Configuration::instance().environment());
    // The lambda holds its own copy of webSite, so the address outlives this call but stays the
    // one of the environment set at registration.
    main_view_pages::registerPage(PageEnum::gameDetail, [webSite](MainPageStore& store) {
        // window() climbs from the given widget to its top-level window, so no window is needed
        // yet.
        return GameDetailView::page(store, {webSite, [](QWidget* inside) {
                                                engine::window_ops::minimize(*inside->window());
                                            }});
    });
    // Both profile kinds share one function; nothing passed here tells them apart.
    main_view_pages::registerPage(PageEnum::profile, &ProfileView::page);
    main_view_pages::registerPage(PageEnum::otherProfile, &ProfileView::page);
}
