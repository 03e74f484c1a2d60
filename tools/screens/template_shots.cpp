// The Templates tab of CREATE: loaded, and after a failed load.
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/templates/template_view.h"
#include "devserver/gateway/scenario.h"
#include "tools/screens/gallery.h"
#include "tools/screens/gallery_gateway.h"

namespace {

// Names repeat after six entries, so the six asked for below show each name once, the overlong one
// included.
GetTemplateReply templates(int count) {
    static const char* const names[] = {
        "Obby Starter",  "Racing Track", "Empty Baseplate",
        "Tower Defense", "Escape Room",  "A very long template name that does not fit the card"};
    GetTemplateReply reply;
    for (int i = 0; i < count; ++i) {
        Template* templ = reply.add_values();
        templ->set_id("t" + std::to_string(i));
        templ->set_name(names[i % 6]);
    }
    return reply;
}

std::unique_ptr<QWidget> templatePage(devserver::gateway::Response response) {
    // The gateway keeps one response for the call, so it is set before the page that asks for it
    // is made.
    screens::galleryGateway().setResponse("GetTemplates", std::move(response));
    // The store is static so that it outlives the returned page; both shots use the same one.
    static MainPageStore store;
    return std::make_unique<Navigator>(TemplateView::page(store));
}

// Each page is built when its lambda is called, so the two responses do not overwrite each other
// during registration.
const screens::Registration registration([](screens::ShotList& shots) {
    using namespace devserver::gateway;
    shots.push_back({"main_templates", {1160, 760}, [] { return templatePage(reply(templates(6))); }, 1500});
    shots.push_back({"main_templates_failed",
                     {1160, 760},
                     [] { return templatePage(failure(grpc::StatusCode::UNAVAILABLE, "down")); },
                     1500});
});

} // namespace
