// The template chooser over My Spaces: loading, failed, empty, a selection, and a further page loading.
#include "app/global/store/global_store.h"
#include "app/view/main_view/main_view.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/template_chooser/choose_template_alert.h"
#include "devserver/gateway/scenario.h"
#include "tools/screens/gallery.h"
#include "tools/screens/gallery_gateway.h"

#include <QScrollBar>
#include <QTimer>

namespace {

using devserver::gateway::Response;

// Ids run from t0 and the six names repeat, so templates(39) ends with t38, whose name is names[38
// % 6], "Obby Starter". A count of 0 gives a reply with no values, which the empty shot uses.
GetTemplateReply templates(int count) {
    static const char* const names[] = {
        "Empty Space",   "Racing Track", "Obby Starter",
        "Tower Defense", "Escape Room",  "A very long template name that does not fit the card"};
    GetTemplateReply reply;
    for (int i = 0; i < count; ++i) {
        Template* templ = reply.add_values();
        templ->set_id("t" + std::to_string(i));
        templ->set_name(names[i % 6]);
    }
    return reply;
}

// One store serves all the chooser shots, since the static lives until the program ends. What one
// shot sets in it is still there for the next, so chooser picks the page anew each time.
MainPageStore& galleryStore() {
    static MainPageStore store;
    return store;
}

// My Spaces with the chooser over it; `then` runs on the chooser once it is shown.
std::unique_ptr<QWidget> chooser(Response first, std::function<void(ChooseTemplateView&)> then = {}) {
    // The response goes in before the view is built, so the view's first request for templates
    // already meets it.
    screens::galleryGateway().setResponse("GetTemplates", std::move(first));
    if (app::globalStore().currentUser.get()->id().empty()) {
        auto user = std::make_shared<User>();
        user->set_id("dev-user");
        user->set_nickname("Developer");
        app::globalStore().currentUser.set(user);
    }
    galleryStore().switchTo(PageEnum::mySpace);
    auto screen = std::make_unique<Navigator>(new MainView(galleryStore(), nullptr));
    auto* view = new ChooseTemplateView(
        galleryStore(), [](std::shared_ptr<Template>) -> QCoro::Task<bool> { co_return true; }, [] {});
    showDialog(screen->content(), view);
    if (then) {
        QPointer<ChooseTemplateView> guard(view);
        // The view is the timer's context object, so the timer's call is dropped if the view is
        // destroyed first. The 400 ms wait is well below the 800 and 900 given for the two shots
        // that pass a follow-up.
        QTimer::singleShot(400, view, [guard, then] {
            if (guard) {
                then(*guard);
            }
        });
    }
    return screen;
}

// The inner lambdas call chooser only when a shot is made, not while the list is filled. That
// matters because the shots share one gateway and one "GetTemplates" entry: set early, the last
// response would replace the others.
const screens::Registration registration([](screens::ShotList& shots) {
    using namespace devserver::gateway;
    const QSize main(1160, 760);
    // The status code is the same as in the failed shot below; kStall is what makes this one
    // different.
    shots.push_back({"dialog_choose_template_loading", main,
                     [] { return chooser(failure(grpc::StatusCode::UNAVAILABLE, "slow", kStall)); }, 300});
    shots.push_back({"dialog_choose_template_failed", main,
                     [] { return chooser(failure(grpc::StatusCode::UNAVAILABLE, "down")); }, 800});
    shots.push_back({"dialog_choose_template_empty", main, [] { return chooser(reply(templates(0))); }, 800});
    shots.push_back({"dialog_choose_template_selected", main,
                     [] {
                         return chooser(reply(templates(6)), [](ChooseTemplateView& view) {
                             // The list view can be null here, in which case nothing is selected.
                             // Index 1 is the second card, "Racing Track".
                             if (view.listView() != nullptr) {
                                 view.listView()->select(1);
                             }
                         });
                     },
                     800});
    shots.push_back({"dialog_choose_template_loading_more", main,
                     [] {
                         return chooser(reply(templates(39)), [](ChooseTemplateView& view) {
                             // The stalled response must replace the first one before the scroll
                             // bar moves, because reaching the end is what asks for the next page.
                             // Set afterwards, that request could still get the 39 templates.
                             screens::galleryGateway().setResponse(
                                 "GetTemplates", failure(grpc::StatusCode::UNAVAILABLE, "slow", kStall));
                             if (view.listView() != nullptr) {
                                 QScrollBar* bar = view.listView()->list()->verticalScrollBar();
                                 bar->setValue(bar->maximum());
                                 // The loading row has grown the list: show it.
                                 bar->setValue(bar->maximum());
                             }
                         });
                     },
                     900});
});

} // namespace
