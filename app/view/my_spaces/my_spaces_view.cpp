/*
 * Loads the user's spaces and shows them as a spinner, a reload prompt, an empty page or a grid,
 * under a header with tabs and a manage button. Loads end in finishLoad or apply, which store the
 * list and its empty spaces; showState then swaps the body, unless an existing grid can take the
 * new list in place. Overlapping loads share a generation counter, so an older answer cannot
 * replace a newer one. Creating a space runs as a static coroutine that survives the page: it
 * makes the space, refreshes the list and opens the creation tool.
 */
#include "app/view/my_spaces/my_spaces_view.h"

#include "app/global/store/global_store.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/styles/vector_icons.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/spawn.h"
#include "app/utils/uvk/notifiers.h"
#include "app/view/explore/explore_grid.h"
#include "app/view/explore/grid_cards.h"
#include "app/view/explore/page_states.h"
#include "app/view/main_view/nav_left.h"
#include "app/view/main_view/program_starts.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/customize_title_bar.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/scrolling.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/my_spaces/batch_manage_draft.h"
#include "app/view/my_spaces/space_cards.h"
#include "app/widgets/loading.h"

#include <QCoroSignal>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

void studioRunningToast(QWidget* context) {
    Toast::toast(context, QStringLiteral("Studio is running."), NotificationType::warning, 175);
}

// The header band: the two tabs on the left, the manage button on the right, a faint line.
class MySpacesHeader : public QWidget {
public:
    // The manage button belongs to the page, which shows and hides it later; adding it to the
    // layout makes the band its parent. The tabs keep a reference to the store, so the store must
    // outlive the header.
    MySpacesHeader(MainPageStore& store, TextButton* manage, QWidget* parent) : QWidget(parent) {
        setFixedHeight(67);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(80, 0, 80, 0);
        row->setSpacing(0);
        auto* mine = new Tab(
            37, true, QStringLiteral("My Spaces"), [&store] { store.switchTo(PageEnum::mySpace); }, this);
        row->addWidget(mine, 0, Qt::AlignBottom);
        row->addSpacing(80);
        auto* templates = new Tab(
            37, false, QStringLiteral("Templates"), [&store] { store.switchTo(PageEnum::template_); }, this);
        row->addWidget(templates, 0, Qt::AlignBottom);
        row->addStretch();
        auto* manageBox = new QVBoxLayout;
        manageBox->setContentsMargins(0, 0, 0, 13);
        manageBox->addStretch();
        manageBox->addWidget(manage);
        row->addLayout(manageBox);
    }

protected:
    void paintEvent(QPaintEvent*) override { page_states::paintHeaderDivider(*this); }
};

QString currentUserId() {
    const std::shared_ptr<User> user = app::globalStore().currentUser.get();
    return user ? QString::fromStdString(user->id()) : QString();
}

QString currentUserType() {
    const std::shared_ptr<User> user = app::globalStore().currentUser.get();
    return user ? QString::fromStdString(user->type()) : QString();
}

GameList emptyOnes(const GameList& games) {
    GameList empty;
    for (const GamePtr& game : games) {
        if (game->emptygame()) {
            empty.append(game);
        }
    }
    return empty;
}

} // namespace

// Makes no cards yet: rebuild does that, called from the first resize that finds a new window size
// or from setGames.
ProjectListView::ProjectListView(MainPageStore& store, GameList games, std::function<void()> onCreate,
                                 ShowEditSpaceInfo showEditSpaceInfo, QWidget* parent)
    : QScrollArea(parent), store_(store), games_(std::move(games)), onCreate_(std::move(onCreate)),
      showEditSpaceInfo_(std::move(showEditSpaceInfo)) {
    setObjectName(QStringLiteral("ProjectListView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("background: transparent;"));
    setWidget(new QWidget);
    widget()->setStyleSheet(QStringLiteral("background: transparent;"));
    // Tooltips follow their cards before cards out of reach are hidden or handed on.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        for (auto* card : widget()->findChildren<ProjectCard*>(QString(), Qt::FindDirectChildrenOnly)) {
            card->placeTooltips();
        }
    });
    // The first callback makes a card for an index, the second gives an existing card another
    // space. Both read games_ when they run, and new cards also read the current sizes, so these
    // must be up to date before the cards are laid out.
    cards_ = new GridCards(
        *this,
        [this](int index, QWidget* owner) -> QWidget* {
            return new ProjectCard(games_.at(index), cardWidth_, coverHeight_, explore_grid::kNameBarHeight,
                                   openSpace(index), store_, showEditSpaceInfo_, owner);
        },
        [this](QWidget* card, int index) {
            static_cast<ProjectCard*>(card)->showSpace(games_.at(index), openSpace(index));
        });
}

void ProjectListView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // The grid is laid out from the window's size, not from this area's own, so a resize that
    // leaves the window as it was keeps the cards.
    if (window()->size() != builtFor_) {
        rebuild();
    }
}

// Rebuilds even when the window size is unchanged, since the cards and the number of rows depend
// on the list.
void ProjectListView::setGames(GameList games) {
    games_ = std::move(games);
    rebuild();
}

void ProjectListView::wheelEvent(QWheelEvent* event) {
    // Accepted here so that the wheel does not also reach the parent widgets.
    event->accept();
    scrolling::scrollBy(*this, *event);
}

void ProjectListView::rebuild() {
    builtFor_ = window()->size();
    const int spaces = static_cast<int>(games_.size());
    const explore_grid::Layout grid = explore_grid::layout(builtFor_, spaces);
    perRow_ = grid.perRow;
    cardWidth_ = grid.cardWidth;
    coverHeight_ = grid.imageHeight;
    QWidget* content = widget();
    // The cards are cleared before the content's direct children are deleted, so that cards_ is
    // not left with pointers to dead widgets. The "New Space" tile goes too and is made again
    // below.
    cards_->clear();
    qDeleteAll(content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    const double rowHeight = grid.cardHeight + explore_grid::kGap;
    // Slot 0 is the "New Space" tile; slot k shows space k - 1.
    auto* tile = new NewSpaceCard(
        grid.cardWidth, grid.cardHeight,
        [this] {
            const std::shared_ptr<User> user = app::globalStore().currentUser.get();
            const QString userId = user ? QString::fromStdString(user->id()) : QString();
            // Sent before the callback, so a tap is counted even if createSpace then turns it
            // away, for instance because the studio is running. The user is read at the tap, not
            // when the tile was built.
            GAEvent().custom("start_creation", {{"user_id", userId}}).send();
            if (onCreate_) {
                onCreate_();
            }
        },
        content);
    tile->move(qRound(grid.sideGap), qRound(explore_grid::kGap));
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    tile->show();
    // Each row carries its gap below it, and one more gap lies above the first. With cards 200
    // high and a gap of 20, three rows would need 3 * 220 + 20 = 680 pixels.
    content->setFixedSize(qRound(grid.gridWidth), qRound(grid.rows * rowHeight + explore_grid::kGap));
    // Comes last, once the sizes and the content are ready. The 1 leaves room for the "New Space"
    // tile: of five spaces, index 0 goes to slot 1 and index 4 to slot 5.
    cards_->reset(GridCards::Geometry::inGrid(grid, spaces, 1, rowHeight));
}

// The closure holds the space itself rather than its index, so a later change of games_ cannot
// make a card open a different one. The index must be valid when this is called.
std::function<void()> ProjectListView::openSpace(int index) const {
    return [this, game = games_.at(index)] {
        // Selected before the switch, so that the space page finds its space when it opens.
        store_.selectedGame.set(game);
        store_.switchTo(PageEnum::space);
    };
}

EmptyProjectView::EmptyProjectView(MainPageStore& store, std::function<void()> onCreate, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("EmptyProjectView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();
    column->addWidget(page_states::plainLabel(QStringLiteral("NO SPACE"), text_styles::kHeading, this), 0,
                      Qt::AlignHCenter);
    column->addSpacing(10);
    column->addWidget(
        page_states::plainLabel(QStringLiteral("You don't have any SPACE. To get started, create a space"),
                                text_styles::kLabel, this),
        0, Qt::AlignHCenter);
    column->addSpacing(20);
    auto* create = new ConfirmButton(212, 48, 50, true, QStringLiteral("Create Space"), std::move(onCreate),
                                     text_styles::kLargeConfirmLabel, this);
    create->setObjectName(QStringLiteral("CreateSpace"));
    column->addWidget(create, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    auto* tutorial = new CancelButton(
        212, 48, 50, true, QStringLiteral("View Tutorial"), [&store] { store.switchTo(PageEnum::tutorial); },
        {18, 500, colors::kBrandYellow}, this);
    tutorial->setObjectName(QStringLiteral("ViewTutorial"));
    column->addWidget(tutorial, 0, Qt::AlignHCenter);
    column->addStretch();
}

MyProjectView::MyProjectView(MainPageStore& store, MySpacesContext context, QWidget* parent)
    : QWidget(parent), store_(store), context_(std::move(context)) {
    setObjectName(QStringLiteral("MyProjectView"));
    manage_ = new TextButton(
        VectorIcons::manage_space(),
        [this] {
            // The dialog may call back after the page is gone, so the page is reached through a
            // guarded pointer.
            const QPointer<MyProjectView> self(this);
            batch_manage_draft::showBatchManageDraft(this, store_, emptyGames_, [self] {
                if (self) {
                    self->reload();
                }
            });
        },
        this);
    manage_->setObjectName(QStringLiteral("ManageEmptySpaces"));
    manage_->hide();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new MySpacesHeader(store, manage_, this));
    // Needs both the layout and manage_, as showState adds the body to one and sets the visibility
    // of the other.
    showState(State::loading);
    spawn(load(), QStringLiteral("MyProjectView.load"));
    // Using the page as the context object ends this connection when the page is destroyed.
    connect(&uvk::saveNotifier(), &BoolNotifier::changed, this, [this] { reload(); });
}

QWidget* MyProjectView::page(MainPageStore& store, MySpacesContext context) {
    return new TwoPartTitleBar(new NavLeft(Menu::Create, store, app::globalStore()),
                               new MyProjectView(store, std::move(context)));
}

// Replaces the body with the spinner at once, so an existing grid is lost along with its scroll
// position; refreshGrid is the way to update without that.
void MyProjectView::reload() {
    showState(State::loading);
    spawn(load(), QStringLiteral("MyProjectView.load"));
}

QCoro::Task<void> MyProjectView::load() {
    // Takes a new number for this load. If load 1 is still waiting when load 2 starts, generation_
    // becomes 2, and the answer to load 1 is dropped whenever it arrives.
    const int generation = ++generation_;
    QPointer<MyProjectView> self(this);
    QCoro::Task<std::optional<GameList>> loading = store_.loadAllGames(currentUserId(), currentUserType());
    std::optional<GameList> result = co_await std::move(loading);
    // Must come before any use of a member, because the page may have been destroyed during the
    // wait.
    if (!self) {
        co_return;
    }
    // Every load of the page reports itself; only the newest of overlapping loads reaches the
    // screen.
    GAEvent()
        .custom("page_loaded", {{"page_name", "my_spaces"}, {"load_success", result ? "true" : "false"}})
        .send();
    if (generation != generation_) {
        co_return;
    }
    finishLoad(result);
}

// Loads the list while the present body stays on screen. It draws from the same counter as load,
// so it also overtakes a page load in progress. A failure leaves the old cards in place, unless
// the spinner is showing, when it leads to the reload prompt. Unlike load, it sends no page event.
QCoro::Task<void> MyProjectView::refreshGrid() {
    const int generation = ++generation_;
    QPointer<MyProjectView> self(this);
    QCoro::Task<std::optional<GameList>> loading = store_.loadAllGames(currentUserId(), currentUserType());
    std::optional<GameList> result = co_await std::move(loading);
    if (!self || generation != generation_) {
        co_return;
    }
    // A page load still showing the spinner was overtaken by this one: this one decides the page.
    if (state_ == State::loading) {
        finishLoad(result);
    } else if (result) {
        apply(*result);
    }
}

// A failed load keeps the previous lists, so the manage button can stay visible above the reload
// prompt.
void MyProjectView::finishLoad(const std::optional<GameList>& result) {
    if (result) {
        games_ = *result;
        emptyGames_ = emptyOnes(games_);
    }
    showState(result ? State::loaded : State::failed);
}

void MyProjectView::apply(const GameList& games) {
    games_ = games;
    emptyGames_ = emptyOnes(games_);
    // An existing grid takes the new list in place. An empty list needs the other kind of body,
    // and a body that is not a grid must be replaced, so both go through showState.
    if (auto* grid = qobject_cast<ProjectListView*>(body_); grid != nullptr && !games_.isEmpty()) {
        grid->setGames(games_);
        manage_->setVisible(!emptyGames_.isEmpty());
    } else {
        showState(State::loaded);
    }
}

void MyProjectView::createSpace(CreateFrom from) {
    if (store_.studioRunning.get()) {
        studioRunningToast(this);
        return;
    }
    // Ignores a second tap while a chooser is open or a creation is under way, and does nothing
    // when no chooser is set.
    if (creating_ || !context_.showChooseTemplate) {
        return;
    }
    creating_ = true;
    const QPointer<MyProjectView> self(this);
    context_.showChooseTemplate(
        this,
        [self] {
            if (self) {
                self->creating_ = false;
            }
        },
        [self, from,
         start = Start{&store_, window(), context_.launchDelay}](std::shared_ptr<Template> templ) {
            return createFromTemplate(self, start, std::move(templ), from);
        });
}

// Answers whether the space was made, not whether the creation tool opened. The page is checked
// again after each wait, and its flag is cleared on the failure path as well as at the end.
QCoro::Task<bool> MyProjectView::createFromTemplate(QPointer<MyProjectView> page, Start start,
                                                    std::shared_ptr<Template> templ, CreateFrom from) {
    if (!templ) {
        co_return false;
    }
    // The store and the window outlive the page, which may be gone after any wait.
    if (page) {
        page->creating_ = true;
    }
    // Remembered before the first wait, so that a later comparison can tell whether the same
    // session is still running.
    const quint64 session = start.store->session();
    QCoro::Task<std::optional<QString>> creating = start.store->createDraftGames(templ);
    const std::optional<QString> id = co_await std::move(creating);
    if (!id || start.store->sessionEnded(session)) {
        if (page) {
            page->creating_ = false;
        }
        // A space made for a user who has signed out meanwhile is not opened.
        co_return id.has_value();
    }
    if (page) {
        if (from == CreateFrom::emptyView) {
            page->showState(State::loading);
        }
        // From the grid, the cards stay on screen during the refresh; from the empty view, a full
        // page load runs behind the spinner. Either is awaited, so the list is dealt with before
        // the tool starts.
        QCoro::Task<void> reloading = from == CreateFrom::grid ? page->refreshGrid() : page->load();
        co_await std::move(reloading);
    }
    // The pause applies to creation from the grid; from the empty view the tool starts as soon as
    // the load has finished.
    if (from == CreateFrom::grid) {
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(start.launchDelay);
        co_await qCoro(&pause, &QTimer::timeout);
    }
    if (page) {
        page->creating_ = false;
    }
    // Checked a second time because the session can also end during the reload or the pause. The
    // answer stays true, since the space exists by then.
    if (start.store->sessionEnded(session)) {
        co_return true;
    }
    spawn(program_starts::openStudio(*start.store, start.window, *id, QString(),
                                     QString::fromStdString(templ->id())),
          QStringLiteral("launchStudio"));
    co_return true;
}

// Swaps the body for the one that fits the state. For the loaded state games_ must be set
// beforehand, since it decides between the empty page and the grid.
void MyProjectView::showState(State state) {
    state_ = state;
    // Deleted immediately, which also takes it out of the layout. A pointer to the old body must
    // not be used after this call.
    delete body_;
    switch (state) {
    case State::loading: body_ = page_states::loadingView(this); break;
    case State::failed: body_ = page_states::reloadView([this] { reload(); }, this); break;
    case State::loaded:
        if (games_.isEmpty()) {
            body_ = new EmptyProjectView(
                store_, [this] { createSpace(CreateFrom::emptyView); }, this);
        } else {
            body_ = new ProjectListView(
                store_, games_, [this] { createSpace(CreateFrom::grid); }, context_.showEditSpaceInfo, this);
        }
        break;
    }
    // Follows the last list that was loaded, whatever the state: hidden during the first load, but
    // possibly visible while a later one is running.
    manage_->setVisible(!emptyGames_.isEmpty());
    static_cast<QVBoxLayout*>(layout())->addWidget(body_, 1);
}
