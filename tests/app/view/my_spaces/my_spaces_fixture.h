#pragma once

#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/my_spaces/my_spaces_view.h"
#include "devserver/gateway/spaces_model.h"
#include "tests/app/view/main_view/store_fixture.h"

#include <QTest>
#include <memory>
#include <string>

namespace my_spaces_test {

// A reply of spaces; those whose index is in `empty` are empty spaces.
std::string spaces(int count, std::initializer_list<int> empty = {});

// A seed of the spaces model: `full` spaces with content, then `empty` empty drafts, the later
// ones newer (so listed first).
std::string seed(int full, int empty);

// The My Spaces page over the development gateway, with a template chooser that waits for the
// test to pick a template.
class MySpacesTest : public store_test::StoreTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The gateway answers the spaces calls from an in-memory model seeded with `json`.
    void useSpacesModel(const std::string& json);

    std::unique_ptr<Navigator> showPage(QSize size = {1160, 760});
    std::unique_ptr<Navigator> showPage(MySpacesContext pageContext);
    void settle();
    MySpacesContext context();

    // Picks a template in the open chooser: it closes, then its onCreate runs; the result is the
    // task of onCreate.
    QCoro::Task<bool> choose(const std::string& templateId);
    std::shared_ptr<Template> templ(const std::string& id) const;

    // The text of the toast now shown, and its width; empty when there is none.
    QString toastText() const;
    int toastWidth() const;

    MyProjectView* view = nullptr;
    std::shared_ptr<devserver::gateway::SpacesModel> model;
    int choosersShown = 0;
    std::function<void()> chooserClose;
    std::function<QCoro::Task<bool>(std::shared_ptr<Template>)> chooserCreate;
    std::vector<GamePtr> edited;
    std::chrono::milliseconds launchDelay{20};
};

} // namespace my_spaces_test
