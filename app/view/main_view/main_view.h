#pragma once

#include "app/model/page_data.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class MainPageStore;

namespace engine {
class WindowFrame;
}

// Which widget each main page is: other features register their page's factory, so adding a
// page touches no list here. Unregistered pages show an empty frame named after their view.
namespace main_view_pages {

// Builds a page over the store the main view shows.
using PageFactory = std::function<QWidget*(MainPageStore& store)>;

void registerPage(PageEnum page, PageFactory factory);
// The page's widget: the registered one or the empty frame.
QWidget* makePage(PageEnum page, MainPageStore& store);
// The view's name: "MyProjectView", "TemplateView", "ExploreView", ...
QString viewName(PageEnum page);

} // namespace main_view_pages

// The main screen: sizes the window to 1160 by 760 (also its minimum), centred, and shows one
// page at a time, chosen by MainPageStore::page. My Spaces and the game detail are built anew
// at every write of the page; the other pages only when the page changes.
class MainView : public QWidget {
    Q_OBJECT

public:
    explicit MainView(engine::WindowFrame* frame = nullptr, QWidget* parent = nullptr);
    MainView(MainPageStore& store, engine::WindowFrame* frame, QWidget* parent = nullptr);

    QWidget* page() const { return page_; }
    // How many pages have been built; a test reads whether a write built a new one.
    int buildCount() const { return builds_; }

    static constexpr QSize kWindowSize{1160, 760};

private:
    void showPage(PageEnum value);

    MainPageStore& store_;
    QPointer<QWidget> page_;
    std::optional<PageEnum> shownFor_;
    int builds_ = 0;
};

// The transit page of shared-space links: when it starts it shows the game detail of the
// space the link named, leaving the page data and the history as they are.
class ShareGameView : public QWidget {
    Q_OBJECT

public:
    explicit ShareGameView(MainPageStore& store, QWidget* parent = nullptr);
};
