/*
 * Shows the templates page of CREATE: a tab row over a grid of cards, each of which makes a new
 * space from its template. TemplateView loads the first page into a shared list, and the grid
 * reads its cards from that same list while further pages are appended to it. A click passes the
 * card's index back to the page, whose create() makes the draft and then opens the studio. The
 * page can be left during any await, so the coroutines check for it before touching its members.
 */
#include "app/view/templates/template_view.h"

#include "app/global/store/global_store.h"
#include "app/styles/colored_icons.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/styles/icon_painting.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/spawn.h"
#include "app/view/explore/explore_card.h"
#include "app/view/explore/page_states.h"
#include "app/view/main_view/nav_left.h"
#include "app/view/main_view/program_starts.h"
#include "app/view/main_view/widgets/customize_title_bar.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/widgets/colored_icon.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// These counts also decide whether more is expected: load() compares what arrived with what it
// asked for, 60 at first and 100 on a reload.
constexpr int kFirstPage = 60;
constexpr int kReloadPage = 100;
constexpr int kNextPage = 40;

// The tabs of CREATE over a faint line.
class CreateTabs : public QWidget {
public:
    // The tab callbacks capture the store itself through the reference, not the parameter, so they
    // stay valid for as long as the store lives.
    CreateTabs(MainPageStore& store, QWidget* parent) : QWidget(parent) {
        setFixedHeight(67);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(80, 0, 0, 0);
        row->setSpacing(80);
        row->addWidget(new Tab(
                           37, false, QStringLiteral("My Spaces"),
                           [&store] { store.switchTo(PageEnum::mySpace); }, this),
                       0, Qt::AlignBottom);
        row->addWidget(new Tab(
                           37, true, QStringLiteral("Templates"),
                           [&store] { store.switchTo(PageEnum::template_); }, this),
                       0, Qt::AlignBottom);
        row->addStretch();
    }

protected:
    void paintEvent(QPaintEvent*) override { page_states::paintHeaderDivider(*this); }
};

// Fetches templates from start onwards, appends them to the shared list and returns how many came,
// or nothing on failure, which leaves the list untouched. Holding the list by shared pointer keeps
// it alive through the await even if the grid is deleted or a reload has put another list in its
// place.
QCoro::Task<std::optional<int>> appendTemplates(MainPageStore& store, std::shared_ptr<TemplateList> templates,
                                                int start, int count) {
    QCoro::Task<std::optional<TemplatePage>> loading = store.getTemplates(start, count);
    std::optional<TemplatePage> page = co_await std::move(loading);
    if (!page) {
        co_return std::nullopt;
    }
    // The list grows before the number is returned, so whoever receives the number finds the new
    // entries in place.
    templates->append(page->templates);
    const std::optional<int> received = static_cast<int>(page->templates.size());
    co_return received;
}

} // namespace

// The grid hands over fractional sizes, which are rounded here for the widget, while imageHeight_
// keeps the exact value for painting. The picture is loaded in the background, and a template
// without a picture address starts no load.
TemplateCardView::TemplateCardView(double width, double imageHeight, double nameHeight,
                                   std::shared_ptr<Template> templ, std::function<void()> onTap,
                                   QWidget* parent)
    : QWidget(parent), template_(std::move(templ)), imageHeight_(imageHeight), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("TemplateCardView"));
    setFixedSize(qRound(width), qRound(imageHeight + nameHeight));
    setCursor(Qt::PointingHandCursor);
    auto* name =
        elidedLabel(QString::fromStdString(template_->name()), text_styles::kCardTitle, width - 20, this);
    name->setObjectName(QStringLiteral("TemplateName"));
    name->setGeometry(10, qRound(imageHeight), qRound(width - 20), 46);
    const QString url = QString::fromStdString(template_->mainimage());
    if (!url.isEmpty()) {
        QPointer<TemplateCardView> self(this);
        spawn(loadPicture(QPointer<QWidget>(this), url,
                          [self](QImage image) {
                              self->picture_ = std::move(image);
                              self->update();
                          }),
              QStringLiteral("TemplateCardView.picture"));
    }
}

// Paints in layers: picture, name bar, hover scrim, border, then icon and caption. The first three
// are clipped to the rounded outline; the last ones come after the scrim so that it does not dim
// them.
void TemplateCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.save();
    painter.setClipPath(outline);
    const QRectF imageArea(0, 0, width(), imageHeight_);
    if (!picture_.isNull()) {
        QPainterPath top;
        // The rounded area reaches 3 pixels below the picture, so its lower corners curve beneath
        // the picture and only the upper ones show.
        top.addRoundedRect(imageArea.adjusted(0, 0, 0, 3), 3, 3);
        painter.setClipPath(top, Qt::IntersectClip);
        painter.drawImage(imageArea.topLeft(), coverScaled(picture_, imageArea.size().toSize()));
        // Setting the outline again replaces the narrower clip, which would otherwise cut the name
        // bar away.
        painter.setClipPath(outline);
    }
    painter.fillRect(QRectF(0, imageHeight_, width(), height() - imageHeight_),
                     QColor::fromRgba(colors::kCardBackground));
    if (hovered_) {
        painter.fillRect(rect(), QColor::fromRgba(colors::kScrim));
    }
    // Ends the clip, so that the border is stroked at its full width.
    painter.restore();
    painter.setPen(QPen(QColor::fromRgba(colors::kCardBorder), 1));
    painter.drawPath(outline);
    if (hovered_) {
        const QFont font = rubikFont(18, 700);
        const double textHeight = QFontMetricsF(font).height();
        // Centres icon, gap and caption as one block. On a card 200 high with text 22 high, top is
        // (200 - 60) / 2 = 70 and the caption starts at 108.
        const double top = (height() - (28 + 10 + textHeight)) / 2;
        painter.save();
        // The shift applies to the icon alone; the restore after it puts the caption back into
        // card coordinates.
        painter.translate((width() - 28) / 2.0, top);
        icon_painting::paintColored(painter, ColoredIcons::new_project(), 28, 1.5);
        painter.restore();
        painter.setPen(QColor(colors::kWhite));
        painter.setFont(font);
        painter.drawText(QRectF(0, top + 38, width(), textHeight), Qt::AlignHCenter | Qt::AlignTop,
                         QStringLiteral("Create from Template"));
    }
}

// Painting depends on hovered_, so a change of it needs a repaint; leaveEvent() does the same in
// reverse.
void TemplateCardView::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void TemplateCardView::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

// Letting go outside the card or with another button does nothing.
void TemplateCardView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        onTap_();
    }
}

// The callbacks given to the grid share one list: the size is read anew at each call, so it
// includes pages appended since. Appending never moves earlier entries, so the index a card
// captured keeps naming its template. The store is captured by reference and must outlive the
// grid.
TemplateListView::TemplateListView(std::shared_ptr<TemplateList> templates, bool more,
                                   std::function<void(int index)> onTap, MainPageStore& store,
                                   QWidget* parent)
    : PagedGrid({[templates] { return static_cast<int>(templates->size()); },
                 [templates, onTap](int index, const explore_grid::Layout& grid, QWidget* owner) -> QWidget* {
                     return new TemplateCardView(
                         grid.cardWidth, grid.imageHeight, explore_grid::kNameBarHeight, templates->at(index),
                         [onTap, index] { onTap(index); }, owner);
                 },
                 [&store, templates](int start, int count) {
                     return appendTemplates(store, templates, start, count);
                 },
                 kNextPage, 10},
                more, parent) {
    setObjectName(QStringLiteral("TemplateListView"));
}

TemplateView::TemplateView(MainPageStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("TemplateView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new CreateTabs(store, this));
    showState(State::loading);
    spawn(load(kFirstPage, true), QStringLiteral("TemplateView.load"));
}

// The page is returned without a parent, so the caller has to take ownership of it.
QWidget* TemplateView::page(MainPageStore& store) {
    return new TwoPartTitleBar(new NavLeft(Menu::Create, store, app::globalStore()), new TemplateView(store));
}

// Asks for 100 templates instead of 60, and passes false so that the page_loaded event is not sent
// again.
void TemplateView::reload() {
    showState(State::loading);
    spawn(load(kReloadPage, false), QStringLiteral("TemplateView.load"));
}

// Loads from the start of the list and shows the outcome. A failure leaves templates_ and more_ as
// they were and offers a reload; an empty page still counts as loaded.
QCoro::Task<void> TemplateView::load(int count, bool first) {
    QPointer<TemplateView> self(this);
    QCoro::Task<std::optional<TemplatePage>> loading = store_.getTemplates(0, count);
    std::optional<TemplatePage> page = co_await std::move(loading);
    if (!self) {
        co_return;
    }
    // Sent for failures as well as successes, but not when the page was left before the answer
    // came.
    if (first) {
        GAEvent()
            .custom("page_loaded", {{"page_name", "templates"}, {"load_success", page ? "true" : "false"}})
            .send();
    }
    if (page) {
        // A new list object each time, so a reloaded list always reaches a new grid.
        templates_ = std::make_shared<TemplateList>(page->templates);
        // With 60 asked for, 60 received means more may follow, while 59 means the list is
        // complete.
        more_ = page->templates.size() >= count;
    }
    showState(page ? State::loaded : State::failed);
}

// Makes a draft space from the template and opens it in the studio. Nothing is made while a studio
// is already running.
QCoro::Task<void> TemplateView::create(std::shared_ptr<Template> templ) {
    QPointer<TemplateView> self(this);
    if (store_.studioRunning.get()) {
        Toast::toast(this, QStringLiteral("Studio is running."), NotificationType::warning, 175);
        co_return;
    }
    // One click makes one space: further clicks wait for this outcome.
    creating_ = true;
    const QString userId = QString::fromStdString(app::globalStore().currentUser.get()->id());
    GAEvent()
        .custom("create_space", {{"create_from", "templates"},
                                 {"template_id", QString::fromStdString(templ->id())},
                                 {"user_id", userId}})
        .send();
    // The store and the window outlive the page; the space is made and opened even when the
    // page is left meanwhile.
    MainPageStore* store = &store_;
    const QPointer<QWidget> top = window();
    // Taken before the request, so that a sign-out while the space is being made can be told
    // afterwards.
    const quint64 session = store->session();
    QCoro::Task<std::optional<QString>> creating = store->createDraftGames(templ);
    std::optional<QString> id = co_await std::move(creating);
    // The flag belongs to the page and is reset only if the page still exists. Doing it ahead of
    // the exits below makes the cards work again after every outcome.
    if (self) {
        self->creating_ = false;
    }
    // The user who asked has signed out meanwhile, so neither a message nor the studio appears.
    if (store->sessionEnded(session)) {
        co_return;
    }
    if (!id) {
        // The page may be gone by now, so the window is passed along as a second place to show the
        // message.
        Toast::toast(program_starts::toastContext(self.data(), top.data()),
                     QStringLiteral("Create space failed, please retry."), NotificationType::warning, 280);
        co_return;
    }
    // Spawned rather than awaited: this coroutine ends here and the opening runs on by itself.
    spawn(program_starts::openStudio(*store, top, *id, QString(), QString::fromStdString(templ->id())),
          QStringLiteral("launchStudio"));
}

// Deletes the present body and builds the one for the new state. The loaded state reads templates_
// and more_, so load() sets both before calling this.
void TemplateView::showState(State state) {
    state_ = state;
    delete body_;
    switch (state) {
    case State::loading: body_ = page_states::loadingView(this); break;
    case State::failed: body_ = page_states::reloadView([this] { reload(); }, this); break;
    case State::loaded:
        body_ = new TemplateListView(
            templates_, more_,
            [this, list = templates_](int index) {
                // create() sets creating_ before its first await, so a second click during the
                // request is dropped here.
                if (!creating_) {
                    spawn(create(list->at(index)), QStringLiteral("TemplateView.create"));
                }
            },
            store_, this);
        break;
    }
    // The cast is needed because only box layouts take a stretch factor. A stretch of 1 gives the
    // body all the height the fixed 67 pixel tab row leaves.
    static_cast<QVBoxLayout*>(layout())->addWidget(body_, 1);
}
