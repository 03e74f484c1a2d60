/*
 * Gives the space tests a scripted server reply, a page or a single card in a real window, and
 * helpers to find what is on screen. versionsReply() and delayed() build the JSON that a test
 * passes to respond() before showPage() loads it. SpaceTest selects "space-1" in the store, shows
 * the page and waits for the load; CardTest skips the load and builds a card straight from a Game.
 * Both share one window member, so showing something new destroys what was shown before. Dialog
 * factories a test replaces live in a shared table, which is saved in SetUp and restored in
 * TearDown.
 */
#pragma once

#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/space/space_dialogs.h"
#include "app/view/space/space_state_card.h"
#include "app/view/space/space_view.h"
#include "tests/app/view/main_view/store_fixture.h"
#include "tests/app/view/main_view/toast_probe.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/wait_until.h"

#include <QTest>
#include <string>
#include <vector>

namespace space_test {

// One version of a space in a GetGameById reply.
struct Version {
    // Left implicit so that a test can write {{"PUBLISHED"}, {"DRAFT", 0}}. With 0 scenes a
    // version counts as having no content.
    Version(std::string status_, int scenes_ = 1, std::string extra_ = {})
        : status(std::move(status_)), scenes(scenes_), extra(std::move(extra_)) {}
    std::string status;
    int scenes;
    std::string extra; // more JSON fields, with a leading comma
};

// A GetGameById reply holding the versions of space "space-1", oldest first.
inline std::string versionsReply(const std::vector<Version>& versions) {
    std::string values;
    int i = 0;
    for (const Version& v : versions) {
        std::string scenes;
        for (int s = 0; s < v.scenes; ++s) {
            scenes += (s ? "," : "") + std::string(R"({"name": "scene-)") + std::to_string(s) + R"("})";
        }
        // The index gives the day, so later versions get later times: the first is created on
        // 2024-03-01, the second on 2024-03-02. The day has a fixed leading zero, which limits a
        // reply to nine versions.
        values += (i ? "," : "") + std::string(R"({"id": "space-1", "name": "Sky Islands", "status": ")") +
                  v.status + R"(", "createdTime": "2024-03-0)" + std::to_string(i + 1) +
                  R"(T09:05:00Z", "updatedTime": "2024-04-0)" + std::to_string(i + 1) +
                  R"(T10:00:00Z", "scenes": [)" + scenes + "]" + v.extra + "}";
        ++i;
    }
    return R"({"reply": {"success": true, "values": [)" + values + "]}}";
}

// A scenario entry answered only after `ms` milliseconds.
inline std::string delayed(std::string entry, int ms) {
    // Drops the closing brace to add a field, so the entry must end in "}" with nothing after it:
    // {"reply": {}} with 300 becomes {"reply": {}, "delayMs": 300}.
    entry.pop_back();
    return entry + R"(, "delayMs": )" + std::to_string(ms) + "}";
}

// The space page of "space-1" in a 1160 x 760 window, its dialogs recorded.
class SpaceTest : public store_test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        auto selected = std::make_shared<Game>();
        selected->set_id("space-1");
        selected->set_name("Sky Islands");
        store->selectedGame.set(selected);
        store->page.set(PageEnum::space);
        saved_ = view::spaceDialogs();
        Toast::setFadeOutMs(10);
    }
    void TearDown() override {
        // Replaced dialogs may hold references to locals of the test body, which are gone by now,
        // so the originals return first. The window goes next, while the store its page was built
        // on still exists.
        view::spaceDialogs() = saved_;
        window.reset();
        Toast::closeToastCallback();
        StoreTest::TearDown();
    }

    void showPage(QSize size = {1160, 760}) {
        auto* content = new QWidget;
        // Replaces the window of an earlier call, so a test can show the page again in a loop.
        window = std::make_unique<Navigator>(content);
        window->resize(size);
        view = new SpaceView(*store, QStringLiteral("https://www-int.zorvan.com"), content);
        // The page leaves the left 180 pixels of the window free: a 1160 wide window gives it 980.
        view->setGeometry(180, 0, size.width() - 180, size.height());
        window->show();
        settle();
    }

    // Waits for the page to leave its loading state.
    void settle() {
        // A page deleted during the wait ends it too, as view is then null. A failed ASSERT leaves
        // this function but not the test, which is why some tests check loading() again.
        ASSERT_TRUE(test_wait::until([this] { return view == nullptr || !view->loading(); }));
        // The new content takes its size and what it replaced goes.
        ASSERT_TRUE(widget_probe::deliverPosted());
    }

    QList<SpaceStateCard*> cards() const { return view->body()->findChildren<SpaceStateCard*>(); }
    template <class T = QWidget>
    T* dialog(const char* name) const {
        // Hidden routes are passed over. The result is null when no panel has the name, or when it
        // has but is not a T.
        for (QWidget* entry : window->entries()) {
            if (auto* route = qobject_cast<DialogRoute*>(entry);
                route != nullptr && route->isVisible() && route->panel()->objectName() == name) {
                return qobject_cast<T*>(route->panel());
            }
        }
        return nullptr;
    }
    static FaceButton* button(QWidget* panel, const QString& text) {
        for (auto* b : panel->findChildren<FaceButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }
    QString toastText() const { return toast_probe::text(toast_probe::Seen::shown); }
    bool publishing() const {
        return observable::untracked([this] { return store->publishing.get(); });
    }

    std::unique_ptr<Navigator> window;
    QPointer<SpaceView> view;

private:
    SpaceDialogs saved_;
};

// One card of its own in a window, with counters for its reload and change callbacks.
class CardTest : public SpaceTest {
protected:
    void TearDown() override {
        // The variable belongs to the whole process and would otherwise still be set for the next
        // test.
        qunsetenv("ZORVAN_DESKTOP_SHOW_GAME_COPY_LINK_BUTTON");
        SpaceTest::TearDown();
    }

    // A card of its own in a window, for `status`; `first` defaults to the card's version.
    SpaceStateCard* showCard(const std::string& status, int scenes = 1, bool hasDraft = false,
                             bool firstIsPublished = false) {
        game = std::make_shared<Game>();
        game->set_id("space-1");
        game->set_name("Sky Islands");
        game->set_status(status);
        game->set_rejectedreason("The cover shows a trademark.");
        // This is 2024-04-02 10:00 UTC, the time versionsReply() gives its second version.
        game->mutable_updatedtime()->set_seconds(1712052000);
        for (int i = 0; i < scenes; ++i) {
            game->add_scenes()->set_name("scene-" + std::to_string(i));
        }
        return showVersion(hasDraft, firstIsPublished);
    }

    // A card of its own in a window for `game` as it is now.
    SpaceStateCard* showVersion(bool hasDraft = false, bool firstIsPublished = false) {
        window = std::make_unique<Navigator>(new QWidget);
        window->resize(1160, 760);
        // The card's version also serves as the first one, and the two flags are passed
        // separately, so a test can combine them freely with any status.
        VersionCardData data{game,
                             game,
                             hasDraft,
                             firstIsPublished,
                             [this] { ++reloads; },
                             [this] {
                                 ++changes;
                             }};
        // 852 is the width a card gets on the page in a 1160 wide window: a header of 820 plus 32.
        card = new SpaceStateCard(*store, 852, 100, std::move(data),
                                  QStringLiteral("https://www-int.zorvan.com"), window->content());
        card->move(80, 300);
        window->show();
        // ASSERT can't be used in a function that returns a value, so the failure is recorded and
        // the card is returned anyway.
        if (!widget_probe::deliverPosted()) {
            ADD_FAILURE() << "the card was not laid out";
        }
        return card;
    }

    // Names come back in the order of this list, not in layout order. A button that doesn't exist
    // and one that is hidden both count as absent.
    QStringList visibleActions() const {
        QStringList names;
        for (const char* name :
             {"DeleteDraft", "RemovePublished", "Publish", "Edit", "Copy", "BackupToDraft", "Share"}) {
            if (auto* w = card->findChild<QWidget*>(name); w != nullptr && w->isVisible()) {
                names << name;
            }
        }
        return names;
    }

    GamePtr game;
    QPointer<SpaceStateCard> card;
    int reloads = 0;
    int changes = 0;
};

} // namespace space_test
