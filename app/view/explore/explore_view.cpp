#include "app/view/explore/explore_view.h"

#include "app/global/store/global_store.h"
#include "app/styles/vector_icons.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/spawn.h"
#include "app/view/explore/explore_card.h"
#include "app/view/explore/explore_grid.h"
#include "app/view/main_view/nav_left.h"
#include "app/view/main_view/widgets/customize_title_bar.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/scrolling.h"
#include "app/view/main_view/widgets/text_style.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/widgets/loading.h"

#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

constexpr int kFirstPage = 60;
constexpr int kRefreshPage = 40;
constexpr int kNextPage = 8;

QLabel* label(const QString& text, const TextStyle& style, QWidget* parent) {
    auto* result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    result->setFont(style.font());
    result->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                              .arg(QColor::fromRgba(style.color).name(QColor::HexArgb)));
    return result;
}

// The header band: title on the left, refresh icon on the right, a faint line under both.
class ExploreHeader : public QWidget {
public:
    ExploreHeader(std::function<void()> onRefresh, QWidget* parent) : QWidget(parent) {
        setFixedHeight(67);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(80, 0, 85, 0);
        row->setSpacing(0);
        auto* title = label(QStringLiteral("Explore"), {20, 700, 0xFFFFFFFF}, this);
        title->setObjectName(QStringLiteral("ExploreTitle"));
        title->setFixedHeight(37);
        title->setContentsMargins(0, 0, 0, 9);
        title->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        row->addWidget(title, 0, Qt::AlignBottom);
        row->addStretch();
        auto* icon = new IconWidget(VectorIcons::refresh(), std::move(onRefresh), 18.15, {}, {}, this);
        icon->setObjectName(QStringLiteral("ExploreRefresh"));
        icon->setFixedSize(19, 19);
        auto* iconBox = new QVBoxLayout;
        iconBox->setContentsMargins(0, 0, 0, 15);
        iconBox->addStretch();
        iconBox->addWidget(icon);
        row->addLayout(iconBox);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(0, 63, window()->width() - 180, 1), QColor::fromRgba(0x11FFFFFF));
    }
};

// The outlined "Reload" control shown after a failed load.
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
    auto* text = label(QStringLiteral("Loading..."), {14, 500, 0x80FFFFFF}, view);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch();
    return view;
}

} // namespace

ExploreListView::ExploreListView(MainPageStore& store, std::shared_ptr<GameList> games, bool more,
                                 QWidget* parent)
    : QScrollArea(parent), store_(store), games_(std::move(games)), more_(more) {
    setObjectName(QStringLiteral("ExploreListView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("background: transparent;"));
    setWidget(new QWidget);
    widget()->setStyleSheet(QStringLiteral("background: transparent;"));
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { reachedEnd(); });
}

void ExploreListView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    if (window()->size() != builtFor_) {
        rebuild();
    }
}

void ExploreListView::wheelEvent(QWheelEvent* event) {
    event->accept();
    QScrollBar* bar = verticalScrollBar();
    if (!scrolling::scrollBy(*this, *event) && bar->maximum() > 0 && bar->value() == bar->maximum()) {
        // A gesture without vertical movement at the very end asks for the next page again.
        reachedEnd();
    }
}

void ExploreListView::rebuild() {
    builtFor_ = window()->size();
    const int count = static_cast<int>(games_->size());
    const explore_grid::Layout grid = explore_grid::layout(builtFor_, count);
    perRow_ = grid.perRow;
    rows_ = grid.rows;
    QWidget* content = widget();
    qDeleteAll(content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    const int rowHeight = qRound(grid.cardHeight + explore_grid::kGap);
    for (int index = 0; index < count; ++index) {
        const GamePtr game = games_->at(index);
        auto* card = new ExploreCard(
            game, grid.cardWidth, grid.imageHeight, explore_grid::kNameBarHeight,
            [this, game] { open(game); }, content);
        const int row = index / grid.perRow;
        const int column = index % grid.perRow;
        card->move(qRound(grid.sideGap + column * (grid.cardWidth + explore_grid::kGap)),
                   row * rowHeight + static_cast<int>(explore_grid::kGap));
    }
    const int fullRows = count / grid.perRow;
    int height = fullRows * rowHeight;
    if (count % grid.perRow != 0) {
        height += rowHeight;
    } else {
        height += static_cast<int>(explore_grid::kGap);
    }
    if (loading_) {
        auto* spinner = new Loading(content);
        spinner->move((qRound(grid.gridWidth) - Loading::side) / 2,
                      height + (static_cast<int>(explore_grid::kLoadingRowHeight) - Loading::side) / 2);
        height += static_cast<int>(explore_grid::kLoadingRowHeight);
    }
    content->setFixedSize(qRound(grid.gridWidth), height);
    for (QWidget* child : content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->show();
    }
}

void ExploreListView::reachedEnd() {
    QScrollBar* bar = verticalScrollBar();
    if (bar->value() == bar->maximum() && more_ && !loading_) {
        spawn(loadMore(), QStringLiteral("ExploreListView.loadMore"));
    }
}

QCoro::Task<void> ExploreListView::loadMore() {
    loading_ = true;
    rebuild();
    QPointer<ExploreListView> self(this);
    const int start = static_cast<int>(games_->size());
    std::optional<GameList> page = co_await store_.searchGames(start, kNextPage);
    if (!self) {
        co_return;
    }
    loading_ = false;
    if (page) {
        more_ = page->size() == kNextPage;
        games_->append(*page);
    } else {
        Toast::toast(this, QStringLiteral("Failed to load."), NotificationType::warning, 148);
    }
    const int position = verticalScrollBar()->value();
    rebuild();
    verticalScrollBar()->setValue(position);
}

void ExploreListView::open(const GamePtr& game) {
    auto entry = freshPageData(PageEnum::gameDetail);
    entry->gameId = QString::fromStdString(game->id());
    entry->status = QString::fromStdString(game->status());
    store_.switchToPage(entry);
    // Only reported: the result changes nothing on screen.
    spawn(store_.increaseGameViewCount(entry->gameId), QStringLiteral("increaseGameViewCount"));
}

ExploreView::ExploreView(MainPageStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("ExploreView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new ExploreHeader([this] { refresh(); }, this));
    showState(State::loading);
    spawn(load(kFirstPage), QStringLiteral("ExploreView.load"));
}

QWidget* ExploreView::page(MainPageStore& store) {
    auto* frame =
        new TwoPartTitleBar(new NavLeft(Menu::Play, store, app::globalStore()), new ExploreView(store));
    return frame;
}

void ExploreView::refresh() {
    showState(State::loading);
    spawn(load(kRefreshPage), QStringLiteral("ExploreView.load"));
}

QCoro::Task<void> ExploreView::load(int count) {
    const int generation = ++generation_;
    QPointer<ExploreView> self(this);
    std::optional<GameList> result = co_await store_.searchGames(0, count);
    // A result for a page that is gone, or older than the newest load, changes nothing.
    if (!self || generation != generation_) {
        co_return;
    }
    if (result) {
        if (count == kFirstPage) {
            GAEvent().custom("page_loaded", {{"page_name", "play_explore"}, {"load_success", "true"}}).send();
            more_ = result->size() >= kFirstPage;
        } else {
            more_ = result->size() == count;
        }
        *games_ = *result;
    }
    showState(result ? State::loaded : State::failed);
}

void ExploreView::showState(State state) {
    state_ = state;
    delete body_;
    switch (state) {
    case State::loading: body_ = loadingView(this); break;
    case State::failed: {
        body_ = new QWidget(this);
        auto* center = new QVBoxLayout(body_);
        center->addWidget(new ReloadButton([this] { refresh(); }, body_), 0, Qt::AlignCenter);
        break;
    }
    case State::loaded:
        // A new list object each time, so a reloaded list always reaches a new grid.
        games_ = std::make_shared<GameList>(*games_);
        body_ = new ExploreListView(store_, games_, more_, this);
        break;
    }
    static_cast<QVBoxLayout*>(layout())->addWidget(body_, 1);
}
