#include "app/view/main_view/main_view.h"

#include "app/global/store/global_store.h"
#include "app/view/main_view/nav_left.h"
#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/customize_title_bar.h"
#include "platform/engine/window_frame.h"

#include <QVBoxLayout>
#include <map>

namespace main_view_pages {

namespace {

std::map<PageEnum, PageFactory>& factories() {
    static std::map<PageEnum, PageFactory> all;
    return all;
}

Menu menuOf(PageEnum page) {
    switch (page) {
    case PageEnum::mySpace:
    case PageEnum::space: return Menu::Create;
    case PageEnum::play: return Menu::Play;
    case PageEnum::tutorial: return Menu::Tutorial;
    default: break;
    }
    return page == PageEnum::template_ ? Menu::Create : Menu::None;
}

} // namespace

void registerPage(PageEnum page, PageFactory factory) { factories()[page] = std::move(factory); }

QString viewName(PageEnum page) {
    switch (page) {
    case PageEnum::mySpace: return QStringLiteral("MyProjectView");
    case PageEnum::template_: return QStringLiteral("TemplateView");
    case PageEnum::play: return QStringLiteral("ExploreView");
    case PageEnum::gameDetail: return QStringLiteral("GameDetailView");
    case PageEnum::shareGame: return QStringLiteral("ShareGameView");
    case PageEnum::space: return QStringLiteral("SpaceView");
    case PageEnum::profile:
    case PageEnum::otherProfile: return QStringLiteral("ProfileView");
    case PageEnum::tutorial: return QStringLiteral("TutorialView");
    }
    return {};
}

QWidget* makePage(PageEnum page, MainPageStore& store) {
    const auto found = factories().find(page);
    if (found != factories().end() && found->second) {
        return found->second(store);
    }
    if (page == PageEnum::shareGame) {
        return new ShareGameView(store);
    }
    // A page whose feature is not built yet: its frame, navigation and an empty body.
    auto* empty = new TwoPartTitleBar(new NavLeft(menuOf(page), store, app::globalStore()), new QWidget);
    empty->setObjectName(viewName(page));
    return empty;
}

} // namespace main_view_pages

MainView::MainView(engine::WindowFrame* frame, QWidget* parent)
    : MainView(view::mainPageStore(), frame, parent) {}

MainView::MainView(MainPageStore& store, engine::WindowFrame* frame, QWidget* parent)
    : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("MainView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (frame != nullptr) {
        const QPointer<engine::WindowFrame> guard(frame);
        frame->doWhenWindowReady([guard] {
            if (guard == nullptr) {
                return;
            }
            guard->present(kWindowSize);
        });
    }
    // Observers run after the action that wrote the page: a page that writes the page while it
    // is being built (the share-link transit page) is answered by a later run, never a nested one.
    observable::observe(
        this, [this] { return store_.page.get(); }, [this](PageEnum value) { showPage(value); },
        QStringLiteral("MainView"));
}

void MainView::showPage(PageEnum value) {
    // My Spaces and the game detail start anew at every write; a switch between one's own and
    // another user's profile is a change of page.
    const bool fresh = value == PageEnum::mySpace || value == PageEnum::gameDetail;
    if (shownFor_ == value && page_ != nullptr && !fresh) {
        return;
    }
    if (page_ != nullptr) {
        // Later: the switch may come from a click handler inside the old page.
        layout()->removeWidget(page_);
        page_->hide();
        page_->deleteLater();
    }
    shownFor_ = value;
    ++builds_;
    page_ = main_view_pages::makePage(value, store_);
    layout()->addWidget(page_);
    page_->show();
}

ShareGameView::ShareGameView(MainPageStore& store, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ShareGameView"));
    store.page.set(PageEnum::gameDetail);
}
