/*
 * Supplies the JSON and the page set-up that the My Spaces tests share. A test first decides what
 * the gateway answers, by a fixed reply or through useSpacesModel, and then calls showPage, which
 * builds the page in a window, stores it in `view` and waits for the first load to end. The page's
 * callbacks are replaced by ones that record into the fixture, so a test can count choosers,
 * finish one through choose() and see which spaces were edited.
 */
#include "tests/app/view/my_spaces/my_spaces_fixture.h"

#include "app/styles/picture_assets.h"
#include "tests/app/view/main_view/toast_probe.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/wait_until.h"

#include <cstdio>

namespace my_spaces_test {

// spaces(2, {1}) gives "s0" with emptyGame false and "s1" with it true. A count of 0 gives an
// empty list, and an index in `empty` beyond the count has no effect.
std::string spaces(int count, std::initializer_list<int> empty) {
    std::string values;
    for (int i = 0; i < count; ++i) {
        const bool isEmpty = std::find(empty.begin(), empty.end(), i) != empty.end();
        values += (i ? "," : "") + std::string(R"({"id": "s)") + std::to_string(i) + R"(", "name": "Space )" +
                  std::to_string(i) + R"(", "status": "DRAFT", "emptyGame": )" +
                  (isEmpty ? "true" : "false") + "}";
    }
    return R"({"reply": {"values": [)" + values + "]}}";
}

std::string seed(int full, int empty) {
    std::string values;
    // One counter runs through both loops, which is what makes the empty drafts newer than all the
    // full spaces.
    int minute = 0;
    // Each space a minute newer than the one before.
    const auto created = [&minute] {
        char time[32];
        // Minute 1999 becomes day 2 at 09:19: 1999 / 1440 = 1, 1999 / 60 % 24 = 9 and 1999 % 60 =
        // 19. The month is fixed, so the times stay valid for up to 31 * 1440 = 44640 spaces.
        std::snprintf(time, sizeof time, "2024-01-%02dT%02d:%02d:00Z", 1 + minute / 1440, minute / 60 % 24,
                      minute % 60);
        ++minute;
        return std::string(time);
    };
    for (int i = 0; i < full; ++i) {
        values += (values.empty() ? "" : ",") + std::string(R"({"id": "full-)") + std::to_string(i) +
                  R"(", "name": "Full )" + std::to_string(i) +
                  R"(", "status": "PUBLISHED", "scenes": [{"name": "main"}], "createdTime": ")" + created() +
                  R"("})";
    }
    for (int i = 0; i < empty; ++i) {
        // The comma depends on `values` and not on i, because the first empty draft needs one
        // whenever full spaces come before it.
        values += (values.empty() ? "" : ",") + std::string(R"({"id": "empty-)") + std::to_string(i) +
                  R"(", "name": "Empty )" + std::to_string(i) + R"(", "status": "DRAFT", "createdTime": ")" +
                  created() + R"("})";
    }
    return R"({"values": [)" + values + "]}";
}

void MySpacesTest::SetUp() {
    StoreTest::SetUp();
    picture_assets::setFolder(QStringLiteral(ENGINE_ASSETS));
}

void MySpacesTest::TearDown() {
    // The handler goes before the base class tears down, while `server` can still be used; it also
    // holds a reference to the model.
    server->setHandler({});
    StoreTest::TearDown();
}

void MySpacesTest::useSpacesModel(const std::string& json) {
    model = std::make_shared<devserver::gateway::SpacesModel>("dev-user");
    model->applySeed(json);
    // The lambda keeps its own shared pointer, so the model lives as long as the handler even if
    // `model` is set anew. Both point to one object, so a test sees the changes that requests
    // make.
    server->setHandler([spaces = model](const std::string& method, const std::string& request) {
        return spaces->answer(method, request);
    });
}

MySpacesContext MySpacesTest::context() {
    MySpacesContext result;
    // Nothing opens here: the two callbacks are stored until the test calls choose().
    result.showChooseTemplate = [this](QWidget*, std::function<void()> onClose,
                                       std::function<QCoro::Task<bool>(std::shared_ptr<Template>)> onCreate) {
        ++choosersShown;
        chooserClose = std::move(onClose);
        chooserCreate = std::move(onCreate);
    };
    // The edit completes at once: the space is renamed through the shared pointer and onSaved runs
    // before this call returns.
    result.showEditSpaceInfo = [this](QWidget*, GamePtr game, std::function<void()> onSaved) {
        edited.push_back(game);
        game->set_name("Edited name");
        onSaved();
    };
    result.launchDelay = launchDelay;
    return result;
}

// The page loads as it is opened, so replies and `launchDelay` must be set before this call. The
// view starts 180 from the left, which leaves it 980 of the default width of 1160.
std::unique_ptr<Navigator> MySpacesTest::showPage(QSize size) {
    auto* content = new QWidget;
    auto window = std::make_unique<Navigator>(content);
    window->resize(size);
    view = new MyProjectView(*store, context(), content);
    view->setGeometry(180, 0, size.width() - 180, size.height());
    window->show();
    settle();
    return window;
}

std::unique_ptr<Navigator> MySpacesTest::showPage(MySpacesContext pageContext) {
    const QSize size(1160, 760);
    auto* content = new QWidget;
    auto window = std::make_unique<Navigator>(content);
    window->resize(size);
    view = new MyProjectView(*store, std::move(pageContext), content);
    view->setGeometry(180, 0, size.width() - 180, size.height());
    window->show();
    settle();
    return window;
}

// A failed load also ends the wait, so callers check which state was reached. A failed ASSERT here
// leaves only this function, and the test goes on.
void MySpacesTest::settle() {
    ASSERT_TRUE(test_wait::until([this] { return view->state() != MyProjectView::State::loading; }));
    // The new content takes its size and what it replaced goes.
    ASSERT_TRUE(widget_probe::deliverPosted());
}

std::shared_ptr<Template> MySpacesTest::templ(const std::string& id) const {
    auto chosen = std::make_shared<Template>();
    chosen->set_id(id);
    chosen->set_name("Racing");
    chosen->set_categoryid("racing");
    return chosen;
}

QCoro::Task<bool> MySpacesTest::choose(const std::string& templateId) {
    // Both callbacks are taken out before either runs, so a chooser is used once and one opened by
    // close() is not overwritten. Without an open chooser they are empty, and calling close()
    // throws std::bad_function_call.
    auto close = std::exchange(chooserClose, {});
    auto create = std::exchange(chooserCreate, {});
    close();
    return create(templ(templateId));
}

QString MySpacesTest::toastText() const { return toast_probe::text(); }

int MySpacesTest::toastWidth() const {
    NotificationView* face = toast_probe::face();
    return face != nullptr ? face->width() : 0;
}

} // namespace my_spaces_test
