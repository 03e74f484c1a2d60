/*
 * Builds a dialog in which the user ticks spaces in a scrolling three-column grid and deletes the
 * ticked ones. The ticks are kept as ids in selected_, not in the tiles, because a tile serves
 * different spaces as the list scrolls. A change of the ticks ends in refresh, which brings the
 * visible tiles, the select-all mark and the delete button in line with that set. Delete asks for
 * confirmation, then a coroutine calls the store and either closes the dialog and runs onDeleted
 * or shows a toast. The view may be closed meanwhile, so these steps hold it by QPointer.
 */
#include "app/view/my_spaces/batch_manage_draft.h"

#include "app/styles/colored_icons.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/styles/icon_painting.h"
#include "app/styles/picture_assets.h"
#include "app/utils/spawn.h"
#include "app/view/explore/explore_card.h"
#include "app/view/explore/grid_cards.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/scrolling.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/my_spaces/space_cards.h"
#include "app/widgets/colored_icon.h"
#include "app/widgets/elided_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

constexpr int kPanelWidth = 916;
constexpr int kPanelHeight = 648;
constexpr int kHeaderHeight = 64;
constexpr int kListWidth = 892;
constexpr int kListHeight = 504;
constexpr int kTileWidth = 260;
constexpr int kTileHeight = 160;
constexpr int kCoverHeight = 117;
constexpr int kGap = 20;
constexpr int kSideMargin = 36;

void paintPanel(QWidget& widget, qreal radius) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    // The half-pixel inset puts the one-pixel border on pixel centres, so it stays sharp and is
    // not cut off at the widget's edge.
    panel.addRoundedRect(QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(panel, QColor(colors::kBackground));
    painter.setPen(QPen(QColor(colors::kFrameBorder), 1));
    painter.drawPath(panel);
}

void paintEmptyCircle(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(colors::kTextMuted), 1));
    painter.setBrush(Qt::NoBrush);
    // With its one-pixel pen the circle covers 3 to 21, which centres it in the 24-pixel icon box.
    painter.drawEllipse(QRectF(3.5, 3.5, 17, 17));
}

// The cover of a tile: the first featured picture, else the main image.
QString tileCoverUrl(const Game& game) {
    if (game.featured_size() > 0) {
        return QString::fromStdString(game.featured(0).url());
    }
    return QString::fromStdString(game.mainimage());
}

// One empty space with its tick; a tap anywhere on it toggles the tick. The tile is handed to
// another space when the list scrolls.
class InnerProjectCard : public QWidget {
public:
    explicit InnerProjectCard(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("InnerProjectCard"));
        setFixedSize(kTileWidth, kTileHeight);
        setCursor(Qt::PointingHandCursor);
        name_ = elidedLabel(QString(), text_styles::kCardTitle, kTileWidth - 20, this);
        name_->setObjectName(QStringLiteral("ProjectName"));
        name_->setGeometry(10, kCoverHeight, kTileWidth - 20, kTileHeight - kCoverHeight);
        tick_ = new ProjectSelected(false, this);
        tick_->move(7, 7);
    }

    ProjectSelected* tick() const { return tick_; }

    // Binds the tile to a space. The tap handler is replaced along with the visible parts, as the
    // former one would still toggle the previous space's id.
    void showSpace(const GamePtr& game, bool selected, std::function<void()> onTap) {
        onTap_ = std::move(onTap);
        name_->setText(elided_text::elideRight(QString::fromStdString(game->name()), name_->font(),
                                               kTileWidth - 20, elided_text::Cut::anywhere));
        // The badge is built for one status, so it is made anew for each space; on the first call
        // the pointer is null and the delete does nothing.
        delete badge_;
        badge_ = new ProjectStateView(projectStatus(game->status()), this);
        badge_->move(kTileWidth - 1 - badge_->width(), 1);
        // A child added to a widget that is already visible stays hidden until it is shown
        // explicitly.
        badge_->show();
        // The tick stays above the badge, as it was made after it.
        tick_->raise();
        tick_->setSelected(selected);
        showCover(tileCoverUrl(*game));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.save();
        // The clip cuts the cover and the name band to the rounded corners. It is lifted before
        // the outline is drawn, or it would trim the outer half of that line.
        painter.setClipPath(outline);
        if (!cover_.isNull()) {
            painter.drawImage(QPointF(0, 0), coverScaled(cover_, QSize(kTileWidth, kCoverHeight)));
        }
        painter.fillRect(QRectF(0, kCoverHeight, kTileWidth, kTileHeight - kCoverHeight),
                         QColor(colors::kCardBackground));
        painter.restore();
        painter.setPen(QPen(QColor::fromRgba(colors::kCardBorder), 1));
        painter.drawPath(outline);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        // Qt sends the release to the widget that was pressed even when the pointer has left it,
        // so the position test lets the user drag off the tile to cancel.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
            onTap_();
        }
    }

private:
    void showCover(const QString& url) {
        // A new tile's null url compares equal to an empty one. Without the null test, a first
        // space that has no picture would never get the default image.
        if (!coverUrl_.isNull() && url == coverUrl_) {
            return;
        }
        coverUrl_ = url;
        update();
        if (url.isEmpty()) {
            cover_ = picture_assets::load(QStringLiteral("./assets/images/default_image.png"));
            return;
        }
        // The former space's picture is dropped at once, so it does not appear under the new name
        // while the new one loads.
        cover_ = QImage();
        const QPointer<InnerProjectCard> self(this);
        // A picture that arrives after the tile went to another space is not shown.
        spawn(loadPicture(QPointer<QWidget>(this), url,
                          [self, url](QImage image) {
                              if (self->coverUrl_ == url) {
                                  self->cover_ = std::move(image);
                                  self->update();
                              }
                          }),
              QStringLiteral("InnerProjectCard.cover"));
    }

    std::function<void()> onTap_;
    QLabel* name_ = nullptr;
    QWidget* badge_ = nullptr;
    ProjectSelected* tick_ = nullptr;
    QString coverUrl_;
    QImage cover_;
};

// The tiles' area: it scrolls by the wheel only.
class TileArea : public QScrollArea {
public:
    explicit TileArea(QWidget* parent) : QScrollArea(parent) {
        setObjectName(QStringLiteral("InnerProjectListView"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The hidden bar still keeps its range and value, and scrollBy moves the area through it.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setStyleSheet(QStringLiteral("background: transparent;"));
        setFixedSize(kListWidth, kListHeight);
    }

protected:
    void wheelEvent(QWheelEvent* event) override {
        // Accepted even when the list is at its end, so the wheel does not go on to a parent
        // widget.
        event->accept();
        scrolling::scrollBy(*this, *event);
    }
};

QLabel* plainLabel(const QString& text, const TextStyle& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.font());
    // The colour is written with its alpha, which keeps translucent text colours translucent in
    // the style sheet.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                             .arg(QColor::fromRgba(style.color).name(QColor::HexArgb)));
    return label;
}

} // namespace

void BatchManageDraftView::showTile(QWidget* tile, int index) {
    const GamePtr& game = spaces_.at(index);
    const QString id = QString::fromStdString(game->id());
    // Ticks are looked up by id each time a tile is bound, so a space scrolled out and back shows
    // its tick again.
    static_cast<InnerProjectCard*>(tile)->showSpace(game, selected_.contains(id), [this, id] { toggle(id); });
}

BatchManageDraftView::BatchManageDraftView(MainPageStore& store, GameList spaces,
                                           std::function<void()> onDeleted, QWidget* parent)
    : QWidget(parent), store_(store), spaces_(std::move(spaces)), onDeleted_(std::move(onDeleted)) {
    setObjectName(QStringLiteral("BatchManageDraftView"));
    setFixedSize(kPanelWidth, kPanelHeight);

    auto* title = plainLabel(QStringLiteral("Manage Empty Spaces"), text_styles::kPanelTitle, this);
    title->setAlignment(Qt::AlignCenter);
    title->setGeometry(0, 0, kPanelWidth, kHeaderHeight);
    const QPointer<BatchManageDraftView> self(this);
    auto* close = new CloseIconWidget(
        [self] {
            if (self) {
                // The pop only hides the route and leaves deletion to the event loop, so the
                // button can finish its own click handler.
                DialogRoute::pop(self);
            }
        },
        this);
    close->move(kPanelWidth - 10 - close->width(), 10);

    auto* area = new TileArea(this);
    area->move((kPanelWidth - kListWidth) / 2, kHeaderHeight + 1);
    auto* content = new QWidget;
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    const int count = static_cast<int>(spaces_.size());
    // Rounds up to whole rows: 7 spaces give 3 rows and a content height of 20 + 3 * 180 = 560,
    // which scrolls within 504; 6 spaces give 380, which fits.
    const int rows = (count + 2) / 3;
    content->setFixedSize(kListWidth, kGap + rows * (kTileHeight + kGap));
    area->setWidget(content);
    tiles_ = new GridCards(
        *area,
        [this](int index, QWidget* owner) {
            auto* tile = new InnerProjectCard(owner);
            showTile(tile, index);
            return tile;
        },
        [this](QWidget* tile, int index) { showTile(static_cast<InnerProjectCard*>(tile), index); });
    // Three tiles of 260 with two gaps of 20 take 820, so a left margin of 36 leaves the same 36
    // on the right of the 892-wide list.
    tiles_->reset({.count = count,
                   .firstSlot = 0,
                   .columns = 3,
                   .left = kSideMargin,
                   .columnStep = kTileWidth + kGap,
                   .top = kGap,
                   .rowStep = kTileHeight + kGap});

    bar_ = new QWidget(this);
    // The bar starts at 569, right under the list, and ends at 647, one pixel short of the panel's
    // bottom so the border stays visible.
    bar_->setGeometry((kPanelWidth - kListWidth) / 2, kHeaderHeight + 1 + kListHeight, kListWidth, 78);
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kGap);
    row->addStretch();
    selectAll_ = new SelectAllButton(
        SelectAllButton::Marks::all, [this] { toggleAll(); }, bar_);
    row->addWidget(selectAll_);
    row->addStretch();
    // Must come last: it uses the tiles, the bar and the select-all button, and it creates the
    // delete button.
    refresh();
}

// Walks the spaces rather than the set, so the ids come in list order and an id that is not in the
// list is left out.
QStringList BatchManageDraftView::selectedIds() const {
    QStringList ids;
    for (const GamePtr& game : spaces_) {
        const QString id = QString::fromStdString(game->id());
        if (selected_.contains(id)) {
            ids.append(id);
        }
    }
    return ids;
}

void BatchManageDraftView::toggle(const QString& id) {
    // The removal reports whether the id was there; if it was not, the tap means to tick it.
    if (!selected_.remove(id)) {
        selected_.insert(id);
    }
    refresh();
}

void BatchManageDraftView::toggleAll() {
    // With 2 of 5 ticked a tap ticks all 5, and the next tap clears them. Only a full selection is
    // cleared.
    if (selectedIds().size() == spaces_.size()) {
        selected_.clear();
    } else {
        for (const GamePtr& game : spaces_) {
            selected_.insert(QString::fromStdString(game->id()));
        }
    }
    refresh();
}

// Every change counts the ticks afresh.
void BatchManageDraftView::refresh() {
    const QStringList ids = selectedIds();
    // Only tiles now in use are updated here; the others read selected_ in showTile when they are
    // bound to a space.
    for (const int index : tiles_->shown()) {
        if (auto* tile = static_cast<InnerProjectCard*>(tiles_->cardOf(index))) {
            tile->tick()->setSelected(selected_.contains(QString::fromStdString(spaces_.at(index)->id())));
        }
    }
    const qsizetype count = ids.size();
    selectAll_->setMarks(count == spaces_.size() ? SelectAllButton::Marks::all
                         : count > 0             ? SelectAllButton::Marks::some
                                                 : SelectAllButton::Marks::none);
    // The count is part of the label given to the constructor, so the button is replaced on each
    // change. This runs from the tiles, the select-all button and the view's constructor, not from
    // the delete button's own click, so no button is destroyed inside its handler.
    delete deleteButton_;
    deleteButton_ = new CancelButton(
        118, 36, 50, count >= 1, QStringLiteral("Delete (%1)").arg(count), [this] { askToDelete(); },
        {16, 700, colors::kDanger}, bar_);
    deleteButton_->setObjectName(QStringLiteral("DeleteSelected"));
    auto* row = static_cast<QHBoxLayout*>(bar_->layout());
    // Placed directly after the select-all button, before the closing stretch, so the pair stays
    // centred in the bar.
    row->insertWidget(row->indexOf(selectAll_) + 1, deleteButton_);
}

void BatchManageDraftView::askToDelete() {
    if (deleting_) {
        return;
    }
    const QPointer<BatchManageDraftView> self(this);
    // The store is passed on as a pointer of its own because the deletion may go on after the view
    // is gone.
    MainPageStore* store = &store_;
    batch_delete_alert::showBatchDeleteAlert(this, [self, store] {
        // Checked again because time passes between opening the alert and the answer: the view may
        // be closed by then, or a deletion may be running.
        if (!self || self->deleting_) {
            return;
        }
        // What is deleted is what is ticked when the user confirms.
        spawn(deleteSelected(self, store, self->selectedIds(), self->onDeleted_),
              QStringLiteral("BatchManageDraftView.delete"));
    });
}

// Takes its arguments by value, so they live in the coroutine's frame and stay valid when the view
// is destroyed during the wait.
QCoro::Task<void> BatchManageDraftView::deleteSelected(QPointer<BatchManageDraftView> view,
                                                       MainPageStore* store, QStringList ids,
                                                       std::function<void()> onDeleted) {
    if (!view || ids.isEmpty()) {
        co_return;
    }
    // Set before the wait, so askToDelete and a late confirmation both stop while the store is
    // working.
    view->deleting_ = true;
    const bool deleted = co_await store->batchDeleteEmptyGame(ids);
    // The view can be destroyed during the wait, so every use after it tests the pointer again.
    if (view) {
        view->deleting_ = false;
    }
    // On failure the dialog stays open with its ticks, ready for another try. If the user has
    // closed it already, the failure passes without a toast.
    if (!deleted) {
        if (view) {
            Toast::toast(view, QStringLiteral("Delete failed, please retry."), NotificationType::warning,
                         235);
        }
        co_return;
    }
    if (view) {
        DialogRoute::pop(view);
    }
    // Runs even when the view is gone, since the spaces were deleted all the same and the caller
    // has to learn of it. The dialog is already hidden by then.
    if (onDeleted) {
        onDeleted();
    }
}

void BatchManageDraftView::paintEvent(QPaintEvent*) {
    paintPanel(*this, 10);
    // Opened only after paintPanel has returned and ended its own painter, as a widget takes one
    // active painter at a time. The divider fills row 64, just above the tile area at 65.
    QPainter painter(this);
    painter.fillRect(QRectF(0, kHeaderHeight, kPanelWidth, 1), QColor::fromRgba(colors::kDividerStrong));
}

ProjectSelected::ProjectSelected(bool selected, QWidget* parent) : QWidget(parent), selected_(selected) {
    setObjectName(QStringLiteral("ProjectSelected"));
    setFixedSize(24, 24);
    // Clicks pass through the tick to the tile below, so a tap on it toggles the space once,
    // through the tile's handler.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ProjectSelected::setSelected(bool selected) {
    // A refresh sets the tick of each visible tile; this test limits repainting to those that
    // changed.
    if (selected_ != selected) {
        selected_ = selected;
        update();
    }
}

void ProjectSelected::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (selected_) {
        icon_painting::paintColored(painter, ColoredIcons::select(), 24, 1.5);
    } else {
        paintEmptyCircle(painter);
    }
}

SelectAllButton::SelectAllButton(Marks marks, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), marks_(marks), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("SelectAllButton"));
    setCursor(Qt::PointingHandCursor);
    const QFontMetrics metrics(rubikFont(18, 500));
    // Icon, gap, text width and two spare pixels; the text is drawn from x 34, which is the icon's
    // 24 plus the gap of 10.
    setFixedSize(24 + 10 + metrics.horizontalAdvance(QStringLiteral("Select all")) + 2, 28);
}

void SelectAllButton::setMarks(Marks marks) {
    marks_ = marks;
    update();
}

void SelectAllButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.save();
    painter.translate(0, (height() - 24) / 2.0);
    switch (marks_) {
    case Marks::all: icon_painting::paintColored(painter, ColoredIcons::select(), 24, 1.5); break;
    case Marks::some: {
        QPainterPath square;
        // The radius exceeds half the side of 18, and Qt limits it to that half, so the shape is a
        // full circle. The bar drawn next is centred on it at 12, 12.
        square.addRoundedRect(QRectF(3, 3, 18, 18), 10.5, 10.5);
        painter.fillPath(square, QColor(colors::kBrandYellow));
        painter.fillRect(QRectF(12 - 6.2, 12 - 1.75, 12.4, 3.5), QColor(colors::kTextOnAccent));
        break;
    }
    case Marks::none: paintEmptyCircle(painter); break;
    }
    painter.restore();
    painter.setFont(rubikFont(18, 500));
    painter.setPen(QColor(colors::kWhite));
    painter.drawText(QRect(34, 0, width() - 34, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("Select all"));
}

void SelectAllButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        onTap_();
    }
}

BatchDeleteAlert::BatchDeleteAlert(std::function<void()> onYes, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("BatchDeleteAlert"));
    setFixedSize(340, 144);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 20, 0, 16);
    column->setSpacing(0);
    auto* icon = new ColoredIcon(24, 1.5, ColoredIcons::delete_warning(), this);
    icon->setFixedSize(24, 24);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    column->addWidget(plainLabel(QStringLiteral("Confirm the deletion of the selected spaces\uFF1F"),
                                 text_styles::kBody, this),
                      0, Qt::AlignHCenter);
    column->addSpacing(20);
    const QPointer<BatchDeleteAlert> self(this);
    auto* row = new QHBoxLayout;
    row->setSpacing(20);
    row->addStretch();
    auto* no = new CancelButton(
        59, 32, 50, true, QStringLiteral("No"),
        [self] {
            if (self) {
                DialogRoute::pop(self);
            }
        },
        text_styles::kCancelLabel, this);
    no->setObjectName(QStringLiteral("No"));
    row->addWidget(no);
    auto* yes = new ConfirmButton(
        65, 32, 50, true, QStringLiteral("Yes"),
        [self, onYes = std::move(onYes)] {
            // The alert closes before the action starts, so it no longer covers the view that
            // asked. The handler and the onYes it holds survive the pop, because the route is
            // deleted later from the event loop.
            if (self) {
                DialogRoute::pop(self);
            }
            if (onYes) {
                onYes();
            }
        },
        {16, 500, colors::kBlack}, this);
    yes->setObjectName(QStringLiteral("Yes"));
    row->addWidget(yes);
    row->addStretch();
    column->addLayout(row);
    column->addStretch();
}

void BatchDeleteAlert::paintEvent(QPaintEvent*) { paintPanel(*this, 10); }

namespace batch_manage_draft {
// The view keeps a reference to the store, which therefore has to outlive the dialog and a
// deletion still in progress after it closes.
DialogRoute* showBatchManageDraft(QWidget* context, MainPageStore& store, GameList spaces,
                                  std::function<void()> onDeleted) {
    return showDialog(context, new BatchManageDraftView(store, std::move(spaces), std::move(onDeleted)));
}
} // namespace batch_manage_draft

namespace batch_delete_alert {
// The alert is a second route above the one that holds the context, so answering No returns to the
// same view with its ticks unchanged.
DialogRoute* showBatchDeleteAlert(QWidget* context, std::function<void()> onYes) {
    return showDialog(context, new BatchDeleteAlert(std::move(onYes)));
}
} // namespace batch_delete_alert
