// The profile page: the own and another user's display, loading, failed, the heading pinned over
// the cards, and the editor in each of its states.
#include "app/global/store/global_store.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/styles/picture_assets.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/profile/profile_card.h"
#include "app/view/profile/profile_edit_view.h"
#include "app/view/profile/profile_view.h"
#include "app/widgets/multi_line_input_box.h"
#include "devserver/gateway/scenario.h"
#include "tools/screens/gallery.h"
#include "tools/screens/gallery_gateway.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

namespace {

using namespace devserver::gateway;

// Registers the gallery's pictures of the profile page, each with a name, a window size, a
// function that builds the widget and, for most, a settle time. The builders go through
// profilePage, which scripts the answer to GetGames, fills the global stores and switches the
// shared page store before it creates the view. Shots that act on the page queue a step on a
// timer, so the step runs after the builder has returned the widget. The page store, the own user
// and the scripted gateway answers outlive a single shot, so profilePage sets the state it depends
// on again on every call.
GetGamesReply spaces(int count) {
    static const char* const names[] = {"Sky Islands", "Neon Racer", "Castle Siege", "Deep Sea Lab",
                                        "Pixel Party"};
    GetGamesReply reply;
    for (int i = 0; i < count; ++i) {
        Game* game = reply.add_values();
        game->set_id("p" + std::to_string(i));
        // The five names repeat while the ids stay distinct: with 40 spaces, p0, p5 and p35 are
        // all "Sky Islands".
        game->set_name(names[i % 5]);
        // Only the second space is a draft, so a list of one has none.
        game->set_status(i == 1 ? "DRAFT" : "PUBLISHED");
        game->set_creatorname("Developer");
        // Counts start at zero and grow by 1200, so the first card shows a space without players
        // and the sixth one with 6000.
        game->set_playercount(i * 1200.0);
    }
    return reply;
}

// Returns the same User object on every call, so a change made through the pointer is seen by the
// stores and by pages already built on it. The id, the type and the assets folder are set once, on
// the first call, which profilePage makes before it creates a view.
std::shared_ptr<User> ownUser() {
    static const std::shared_ptr<User> user = [] {
        picture_assets::setFolder(QStringLiteral(ZORVAN_ASSETS_DIR));
        auto made = std::make_shared<User>();
        made->set_id("dev-user");
        made->set_type("USER");
        return made;
    }();
    // The texts are set outside the one-time part so that each call restores them. That undoes the
    // megabyte texts that profile_edit_long_texts writes into this shared object.
    user->set_username("developer");
    user->set_nickname("Developer");
    user->set_description("Builds sky islands and racing games. Happy to team up on anything with boats.");
    return user;
}

// A text of a megabyte: the start and the words repeated.
std::string megabyte(std::string text, const std::string& words) {
    // Whole copies of `words` are added, so the result overshoots the megabyte by less than one
    // copy: 9 bytes of "Developer" plus 43691 copies of 24 bytes make 1048593, 17 over. `words`
    // must not be empty, or the loop would not end.
    while (text.size() < 1024 * 1024) {
        text += words;
    }
    return text;
}

// The user's nickname, user name and about text of a megabyte each.
void giveLongTexts(User& user) {
    user.set_nickname(megabyte("Developer", " of a very long nickname"));
    user.set_username(megabyte("developer", "_of_a_very_long_user_name"));
    user.set_description(megabyte("About", " a very long text about the developer"));
}

// Built on the first call rather than at program start, and kept until the process ends, so it
// outlives the pages that refer to it.
MainPageStore& store() {
    static MainPageStore shared;
    return shared;
}

// The profile of `shown` (the own when null) with the gateway answering GetGames so.
std::unique_ptr<QWidget> profilePage(Response games, std::shared_ptr<User> shown = nullptr,
                                     Wemble::UserStateType presence = Wemble::UserStateTypeOnline) {
    // The answer has to be in place before the view exists, since the view may ask for its list as
    // soon as it is built.
    screens::galleryGateway().setResponse("GetGames", std::move(games));
    app::globalStore().currentUser.set(ownUser());
    app::wembleStore().userStateType.set(Wemble::UserStateTypeOnline);
    // The page kind follows from whether `shown` was passed, not from its id: profile_long_texts
    // passes a copy with the own id and still gets otherProfile.
    auto entry = freshPageData(shown ? PageEnum::otherProfile : PageEnum::profile);
    entry->user = shown ? shown : ownUser();
    // `presence` goes to the page entry alone; the own state in the global store stays online, so
    // an away user can be shown to an online one.
    entry->userStateType = presence;
    store().switchToPage(entry);
    return std::make_unique<Navigator>(ProfileView::page(store()));
}

// Runs `step` on the page's view once its list has loaded.
void whenLoaded(QWidget* root, std::function<void(ProfileView*)> step, int delayMs = 400) {
    // The wait is a fixed delay, not a signal from the list, so a shot that uses it needs a settle
    // time well above 400 ms. The timer belongs to `root`, so Qt drops the call if the page is
    // destroyed first. A page without a ProfileView is passed over silently.
    const QPointer<QWidget> guard(root);
    QTimer::singleShot(delayMs, root, [guard, step = std::move(step)] {
        if (auto* view = guard ? guard->findChild<ProfileView*>() : nullptr) {
            step(view);
        }
    });
}

// Calls onEdit only when the page is not being edited yet, so a second call does not trigger it
// again. The result is null if the editor is not among the view's children at that moment.
ProfileEditView* openEditor(ProfileView* view) {
    if (!view->editing()) {
        view->onEdit();
    }
    return view->findChild<ProfileEditView*>();
}

// Builds the own profile with three spaces, opens the editor after the load delay and then runs
// `step` on it. If no editor is found, `step` is skipped and the picture shows the page as it is.
std::unique_ptr<QWidget> editor(std::function<void(ProfileEditView*)> step) {
    auto page = profilePage(reply(spaces(3)));
    whenLoaded(page.get(), [step = std::move(step)](ProfileView* view) {
        // Queued before the editor is opened, but a zero timer fires only once control is back in
        // the event loop, so `step` runs after openEditor below has returned.
        QTimer::singleShot(0, view, [view, step] {
            if (auto* edit = view->findChild<ProfileEditView*>()) {
                step(edit);
            }
        });
        openEditor(view);
    });
    return page;
}

// A static object, so the list is handed to the gallery during program start. The lambda only
// stores the builders; no page is made while it runs.
const screens::Registration registration([](screens::ShotList& shots) {
    // The stalled reply keeps the list from arriving, so the page stays in its loading state.
    shots.push_back({"profile_loading", {1160, 760}, [] {
                         return profilePage(reply(spaces(1), kStall));
                     }});
    // Six spaces are one more than there are names, so "Sky Islands" appears twice.
    shots.push_back({"profile", {1160, 760}, [] { return profilePage(reply(spaces(6))); }, 800});
    shots.push_back({"profile_wide", {1920, 1000}, [] { return profilePage(reply(spaces(12))); }, 800});
    shots.push_back({"profile_other",
                     {1160, 760},
                     [] {
                         auto other = std::make_shared<User>();
                         other->set_id("someone");
                         other->set_nickname("Grace");
                         other->set_username("grace_h");
                         return profilePage(reply(GetGamesReply()), other, Wemble::UserStateTypeAway);
                     },
                     800});
    shots.push_back({"profile_long_texts",
                     {1160, 760},
                     [] {
                         // The own profile (the same id) with a nickname, a user name and an about
                         // text of a megabyte each.
                         auto renamed = std::make_shared<User>(*ownUser());
                         // The texts go into a copy, so the shared own user keeps its short ones.
                         giveLongTexts(*renamed);
                         return profilePage(reply(spaces(2)), renamed);
                     },
                     800});
    shots.push_back({"profile_failed",
                     {1160, 760},
                     [] { return profilePage(failure(grpc::StatusCode::UNAVAILABLE, "down")); },
                     600});
    shots.push_back({"profile_heading_pinned",
                     {1160, 760},
                     [] {
                         // Forty spaces make the list long enough to scroll well past the heading.
                         auto page = profilePage(reply(spaces(40)));
                         whenLoaded(page.get(), [](ProfileView* view) {
                             if (auto* display = view->findChild<ProfileShowView*>()) {
                                 // Goes 120 pixels beyond the heading's own position, where it
                                 // would have left the window if it were not pinned: a top of
                                 // 300.4 gives 300 + 120 = 420. The scroll bar limits the value to
                                 // its range.
                                 display->verticalScrollBar()->setValue(qRound(display->headingTop()) + 120);
                             }
                         });
                         return page;
                     },
                     900});
    shots.push_back({"profile_edit", {1160, 760}, [] { return editor([](ProfileEditView*) {}); }, 800});
    shots.push_back({"profile_edit_long_texts",
                     {1160, 760},
                     [] {
                         // The page must be made before the long texts are set: editor() reaches
                         // ownUser(), which puts the short texts back and would wipe them out.
                         auto page = editor([](ProfileEditView*) {});
                         // The editor, opened once the list has loaded, reads the texts then.
                         giveLongTexts(*ownUser());
                         return page;
                     },
                     800});
    shots.push_back({"profile_edit_empty_names",
                     {1160, 760},
                     [] {
                         return editor([](ProfileEditView* edit) {
                             // One name is empty and the other holds only spaces, so both kinds of
                             // blank input are in one picture.
                             edit->nicknameBox()->field()->setText(QString());
                             edit->usernameBox()->field()->setText(QStringLiteral("   "));
                             edit->setState(Wemble::UserStateTypeInvisible);
                         });
                     },
                     800});
    shots.push_back({"profile_edit_saving",
                     {1160, 760},
                     [] {
                         // The stalled answer keeps the save under way while the picture is taken.
                         screens::galleryGateway().setResponse("ChangeUserInfo",
                                                               reply(ChangeUserInfoReply(), kStall));
                         return editor([](ProfileEditView* edit) {
                             edit->nicknameBox()->field()->setText(QStringLiteral("Dev"));
                             edit->save();
                         });
                     },
                     800});
    shots.push_back({"profile_edit_refused",
                     {1160, 760},
                     [] {
                         ChangeUserInfoReply refused;
                         // The call itself succeeds and the refusal is in the reply, unlike the
                         // next shot, where the call ends with an error status.
                         refused.set_success(false);
                         screens::galleryGateway().setResponse("ChangeUserInfo", reply(refused));
                         return editor([](ProfileEditView* edit) {
                             edit->nicknameBox()->field()->setText(QStringLiteral("Dev"));
                             edit->save();
                         });
                     },
                     1000});
    shots.push_back({"profile_edit_too_frequent",
                     {1160, 760},
                     [] {
                         // Here the user name is changed and not the nickname, so the failure is
                         // scripted for ChangeUsername instead of ChangeUserInfo.
                         screens::galleryGateway().setResponse(
                             "ChangeUsername", failure(grpc::StatusCode::FAILED_PRECONDITION, "1032"));
                         return editor([](ProfileEditView* edit) {
                             edit->usernameBox()->field()->setText(QStringLiteral("dev_2"));
                             edit->save();
                         });
                     },
                     1000});
    shots.push_back({"profile_edit_wide", {1500, 1000}, [] { return editor([](ProfileEditView*) {}); }, 800});
});

} // namespace
