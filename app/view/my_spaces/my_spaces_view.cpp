#include "app/view/my_spaces/my_spaces_view.h"

#include "app/global/store/global_store.h"
#include "app/styles/vector_icons.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/spawn.h"
#include "app/utils/uvk/notifiers.h"
#include "app/view/explore/explore_grid.h"
#include "app/view/explore/page_states.h"
#include "app/view/main_view/nav_left.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/customize_title_bar.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/scrolling.h"
#include "app/view/main_view/widgets/text_style.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/my_spaces/space_cards.h"
#include "app/widgets/loading.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

QLabel* label(const QString& text, const TextStyle& style, QWidget* parent) {
    auto* result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    result->setFont(style.font());
    result->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                              .arg(QColor::fromRgba(style.color).name(QColor::HexArgb)));
    return result;
}

void studioRunningToast(QWidget* context) {
    Toast::toast(context, QStringLiteral("Studio is running."), NotificationType::warning, 175);
}

// The header band: the two tabs on the left, the manage button on the right, a faint line.
class MySpacesHeader : public QWidget {
public:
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

class ReloadButton : public HoverControl {
public:
    ReloadButton(std::function<void()> onTap, QWidget* parent) : HoverControl(std::move(onTap), parent) {
        setObjectName(QStringLiteral("Reload"));
        setFixedSize(110, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgba(0x99FFFFFF), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
        painter.setPen(Qt::white);
        painter.setFont(rubikFont(18, 700));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Reload"));
    }
};

QWidget* loadingView(QWidget* parent) {
    auto* view = new QWidget(parent);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 200, 0, 0);
    column->setSpacing(0);
    column->addWidget(new Loading(view), 0, Qt::AlignHCenter);
    column->addWidget(label(QStringLiteral("Loading..."), {14, 500, 0x80FFFFFF}, view), 0, Qt::AlignHCenter);
    column->addStretch();
    return view;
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

ProjectListView::ProjectListView(MainPageStore& store, GameList games, QWidget* parent)
    : QScrollArea(parent), store_(store), games_(std::move(games)) {
    setObjectName(QStringLiteral("ProjectListView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("background: transparent;"));
    setWidget(new QWidget);
    widget()->setStyleSheet(QStringLiteral("background: transparent;"));
}

void ProjectListView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    if (window()->size() != builtFor_) {
        rebuild();
    }
}

void ProjectListView::wheelEvent(QWheelEvent* event) {
    event->accept();
    scrolling::scrollBy(*this, *event);
}

void ProjectListView::rebuild() {
    builtFor_ = window()->size();
    const int spaces = static_cast<int>(games_.size());
    const explore_grid::Layout grid = explore_grid::layout(builtFor_, spaces);
    perRow_ = grid.perRow;
    QWidget* content = widget();
    qDeleteAll(content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    const double rowHeight = grid.cardHeight + explore_grid::kGap;
    // Slot 0 is the "New Space" tile; slot k shows space k - 1.
    for (int slot = 0; slot <= spaces; ++slot) {
        QWidget* card = nullptr;
        if (slot == 0) {
            card = new NewSpaceCard(
                grid.cardWidth, grid.cardHeight, [this] { createSpace(); }, content);
        } else {
            const GamePtr game = games_.at(slot - 1);
            card = new ProjectCard(
                game, grid.cardWidth, grid.imageHeight, explore_grid::kNameBarHeight,
                [this, game] {
                    store_.selectedGame.set(game);
                    store_.switchTo(PageEnum::space);
                },
                content);
        }
        const int row = slot / grid.perRow;
        const int column = slot % grid.perRow;
        card->move(qRound(grid.sideGap + column * (grid.cardWidth + explore_grid::kGap)),
                   qRound(row * rowHeight + explore_grid::kGap));
        card->show();
    }
    content->setFixedSize(qRound(grid.gridWidth), qRound(grid.rows * rowHeight + explore_grid::kGap));
}

void ProjectListView::createSpace() {
    const QString userId = QString::fromStdString(
        app::globalStore().currentUser.get() ? app::globalStore().currentUser.get()->id() : std::string());
    GAEvent().custom("start_creation", {{"user_id", userId}}).send();
    if (store_.studioRunning.get()) {
        studioRunningToast(this);
    }
}

EmptyProjectView::EmptyProjectView(MainPageStore& store, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("EmptyProjectView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();
    column->addWidget(label(QStringLiteral("NO SPACE"), {20, 700, 0xFFFFFFFF}, this), 0, Qt::AlignHCenter);
    column->addSpacing(10);
    column->addWidget(label(QStringLiteral("You don't have any SPACE. To get started, create a space"),
                            {16, 400, 0x99FFFFFF}, this),
                      0, Qt::AlignHCenter);
    column->addSpacing(20);
    auto* create = new ConfirmButton(
        212, 48, 50, true, QStringLiteral("Create Space"),
        [this, &store] {
            if (store.studioRunning.get()) {
                studioRunningToast(this);
            }
        },
        {20, 700, 0xFF000000}, this);
    create->setObjectName(QStringLiteral("CreateSpace"));
    column->addWidget(create, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    auto* tutorial = new CancelButton(
        212, 48, 50, true, QStringLiteral("View Tutorial"), [&store] { store.switchTo(PageEnum::tutorial); },
        {18, 500, 0xFFFFC200}, this);
    tutorial->setObjectName(QStringLiteral("ViewTutorial"));
    column->addWidget(tutorial, 0, Qt::AlignHCenter);
    column->addStretch();
}

MyProjectView::MyProjectView(MainPageStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("MyProjectView"));
    // The empty spaces' dialog is not here yet: the button only shows that there are some.
    manage_ = new TextButton(VectorIcons::manage_space(), {}, this);
    manage_->setObjectName(QStringLiteral("ManageEmptySpaces"));
    manage_->hide();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new MySpacesHeader(store, manage_, this));
    showState(State::loading);
    spawn(load(), QStringLiteral("MyProjectView.load"));
    connect(&uvk::saveNotifier(), &BoolNotifier::changed, this, [this] { reload(); });
}

QWidget* MyProjectView::page(MainPageStore& store) {
    return new TwoPartTitleBar(new NavLeft(Menu::Create, store, app::globalStore()),
                               new MyProjectView(store));
}

void MyProjectView::reload() {
    showState(State::loading);
    spawn(load(), QStringLiteral("MyProjectView.load"));
}

QCoro::Task<void> MyProjectView::load() {
    const int generation = ++generation_;
    QPointer<MyProjectView> self(this);
    const std::shared_ptr<User> user = app::globalStore().currentUser.get();
    const QString id = user ? QString::fromStdString(user->id()) : QString();
    const QString type = user ? QString::fromStdString(user->type()) : QString();
    std::optional<GameList> result = co_await store_.loadAllGames(id, type);
    // Only the newest of overlapping loads reaches the screen.
    if (!self || generation != generation_) {
        co_return;
    }
    GAEvent()
        .custom("page_loaded", {{"page_name", "my_spaces"}, {"load_success", result ? "true" : "false"}})
        .send();
    if (result) {
        games_ = *result;
        emptyGames_ = emptyOnes(games_);
    }
    showState(result ? State::loaded : State::failed);
}

void MyProjectView::showState(State state) {
    state_ = state;
    delete body_;
    switch (state) {
    case State::loading: body_ = loadingView(this); break;
    case State::failed: {
        body_ = new QWidget(this);
        auto* center = new QVBoxLayout(body_);
        center->addWidget(new ReloadButton([this] { reload(); }, body_), 0, Qt::AlignCenter);
        break;
    }
    case State::loaded:
        body_ = games_.isEmpty() ? static_cast<QWidget*>(new EmptyProjectView(store_, this))
                                 : new ProjectListView(store_, games_, this);
        break;
    }
    manage_->setVisible(!emptyGames_.isEmpty());
    static_cast<QVBoxLayout*>(layout())->addWidget(body_, 1);
}
