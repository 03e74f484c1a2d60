/*
 * Shows the page of the store's selected space and keeps it in step with loading, window width and
 * edits. A load that is still wanted ends in rebuild, which replaces header and body; buildChild
 * picks the body from loading_, loadSuccess_ and versions_. The cards call back to reload the page
 * or to renew the header alone. The page may die or a newer load may start during a wait, so the
 * coroutines check before touching state. The delete drop-down is inserted into the navigator, so
 * the page has to close it itself.
 */
#include "app/view/space/space_view.h"

#include "app/global/store/global_store.h"
#include "app/styles/colored_icons.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/spawn.h"
#include "app/utils/uvk/notifiers.h"
#include "app/view/explore/page_states.h"
#include "app/view/main_view/action_origin.h"
#include "app/view/main_view/nav_left.h"
#include "app/view/main_view/widgets/alerts.h"
#include "app/view/main_view/widgets/customize_title_bar.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/my_spaces/delete_project_alert.h"
#include "app/view/space/space_dialogs.h"
#include "app/view/space/space_header.h"
#include "app/view/space/space_state_card.h"
#include "app/widgets/colored_icon.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace {

constexpr int kTop = 30;
constexpr int kHeaderHeight = 230;
constexpr int kBackLeft = 40;
constexpr int kBackGap = 24;

// The sizes that follow the window's width.
struct PageGeometry {
    double headerWidth;
    double bannerHeight;
    double headerX;
};

PageGeometry geometryFor(int windowWidth) {
    const double grow = std::clamp(windowWidth - 1160, 0, 760);
    const double wide = std::max(windowWidth - 1920, 0);
    return {820 + grow, 71.56 + 54 * grow / 760, kBackLeft + 32 + kBackGap + wide};
}

// The "Delete Space" entry: the dialogs' panel with the icon and the text; a press runs it.
class DeleteSpaceEntry : public QWidget {
public:
    DeleteSpaceEntry(std::function<void()> onPress, QWidget* parent)
        : QWidget(parent), onPress_(std::move(onPress)) {
        setObjectName(QStringLiteral("DeleteSpace"));
        setFixedSize(177, 40);
        setCursor(Qt::PointingHandCursor);
        auto* icon = new ColoredIcon(21, 1.5, ColoredIcons::delete_game(), this);
        icon->setGeometry(16, (40 - 21) / 2, 21, 21);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintAlertPanel(painter, *this);
        painter.setFont(rubikFont(14, 400));
        painter.setPen(QColor(colors::kWhite));
        painter.drawText(QRect(16 + 21 + 10, 0, width() - 47, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         QStringLiteral("Delete Space"));
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && onPress_) {
            // The callback closes the drop-down this entry belongs to, so a copy is run that stays
            // alive whatever happens to the entry.
            const auto onPress = onPress_;
            onPress();
        }
    }

private:
    std::function<void()> onPress_;
};

} // namespace

SpaceStateListView::SpaceStateListView(MainPageStore& store, double width, double leftInset,
                                       GameList versions, std::function<void()> onReload,
                                       std::function<void()> onChanged, QString webSite, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SpaceStateListView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(qRound(leftInset), 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(40);
    auto* title = page_states::plainLabel(QStringLiteral("SPACE STATE"), text_styles::kSectionHeading, this);
    title->setContentsMargins(16, 0, 0, 0);
    column->addWidget(title);
    column->addSpacing(20);
    // value(0) yields a null pointer for an empty list, where first() would not be allowed; only
    // the heading is shown then.
    const GamePtr first = versions.value(0);
    if (first != nullptr) {
        const bool firstIsPublished = first->status() == "PUBLISHED";
        // Any second version counts as a draft beside the first. One PUBLISHED version gives
        // false, so its backup runs without asking; one DRAFT, or two versions of any status, give
        // true.
        hasDraft_ = versions.size() > 1 || first->status() == "DRAFT";
        for (int i = 0; i < std::min<qsizetype>(versions.size(), 2); ++i) {
            if (i == 1) {
                column->addSpacing(17);
            }
            VersionCardData facts{versions.at(i),   first,    i == 0 ? hasDraft_ : true,
                                  firstIsPublished, onReload, onChanged};
            auto* card = new SpaceStateCard(store, width, 100, std::move(facts), webSite, this);
            cards_.append(card);
            column->addWidget(card);
        }
    }
    column->addStretch(1);
}

SpaceView::SpaceView(MainPageStore& store, QString webSite, QWidget* parent)
    : QWidget(parent), store_(store), webSite_(std::move(webSite)),
      headerName_(SpaceHeader::nameFont(), elided_text::Cut::anywhere) {
    setObjectName(QStringLiteral("SpaceView"));
    back_ = new BackWidget(
        32, 32, [this] { store_.switchTo(PageEnum::mySpace); }, this);
    back_->setObjectName(QStringLiteral("BackWidget"));
    // loading_ starts true, so this first build shows the spinner. The store must already have a
    // selected game, since the header reads its name at once.
    rebuild();
    spawn(load(true), QStringLiteral("SpaceView.load"));
    connect(&space_view::gameIdNotifier(), &TextNotifier::changed, this,
            [this](const QString& id) { spawn(onStudioSave(id), QStringLiteral("SpaceView.onStudioSave")); });
    // The drop-down stays open only while nothing else takes the focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // A null now means that no widget of the application has the focus, and the drop-down then
        // stays open.
        if (now != nullptr && dropDown_ != nullptr && !dropDown_->isAncestorOf(now)) {
            closeDropDown();
        }
    });
}

SpaceView::~SpaceView() { closeDropDown(); }

QWidget* SpaceView::page(MainPageStore& store, QString webSite) {
    return new TwoPartTitleBar(new NavLeft(Menu::Create, store, app::globalStore()),
                               new SpaceView(store, std::move(webSite)));
}

bool SpaceView::isEmptyTemplate(const Game& game) {
    return game.status() == "DRAFT" && game.scenes_size() == 0;
}

bool SpaceView::isEmptyGame() const { return versions_.isEmpty() || isEmptyTemplate(*versions_.first()); }

void SpaceView::reload() {
    loading_ = true;
    rebuild();
    spawn(load(false), QStringLiteral("SpaceView.load"));
}

QCoro::Task<> SpaceView::load(bool first) {
    // If a reload starts as number 2 while number 1 still waits, the answer to 1 is dropped even
    // if it comes last, and loading_ stays true until 2 has answered.
    const int generation = ++generation_;
    QPointer<SpaceView> self(this);
    std::optional<GameList> result = co_await store_.loadSpaceState();
    // Only the newest of overlapping loads reaches the screen.
    if (!self || generation != generation_) {
        co_return;
    }
    loading_ = false;
    loadSuccess_ = result.has_value();
    if (first) {
        GAEvent()
            .custom(QStringLiteral("page_loaded"),
                    {{QStringLiteral("page_name"), QStringLiteral("space_detail")},
                     {QStringLiteral("load_success"),
                      loadSuccess_ ? QStringLiteral("true") : QStringLiteral("false")}})
            .send();
    }
    // A failed load leaves the earlier versions in place, which the header still consults through
    // isEmptyGame, while loadSuccess_ makes buildChild show the reload view.
    if (result) {
        versions_ = *result;
    }
    rebuild();
}

QCoro::Task<> SpaceView::onStudioSave(QString savedId) {
    // Only a page showing a space without content reacts, and only to a save of that very space.
    // The separate empty test is needed because isEmptyGame is also true for zero versions, where
    // first() has no element.
    if (!isEmptyGame() || versions_.isEmpty() || QString::fromStdString(versions_.first()->id()) != savedId) {
        co_return;
    }
    QPointer<SpaceView> self(this);
    // Neither loading_ nor generation_ is touched here, so the old body stays visible without a
    // spinner until the result is in.
    std::optional<GameList> result = co_await store_.loadSpaceState();
    // A page that is gone, or a store that selected another space meanwhile, keeps its state.
    if (!self || !result) {
        co_return;
    }
    const GamePtr selected = observable::untracked([this] { return store_.selectedGame.get(); });
    if (selected == nullptr || QString::fromStdString(selected->id()) != savedId) {
        co_return;
    }
    versions_ = *result;
    if (!versions_.isEmpty()) {
        // Must come before rebuild, because the header takes its game from the store rather than
        // from versions_.
        store_.selectedGame.set(versions_.first());
    }
    rebuild();
}

void SpaceView::rebuild() {
    // The drop-down is placed by the header's button, so it goes before the header is replaced.
    closeDropDown();
    const PageGeometry geometry = geometryFor(window()->width());
    // resizeEvent compares against this width to tell whether the sizes are stale. In the
    // constructor the page may have no parent yet; window() is then the page itself, and a later
    // resize builds again.
    builtForWidth_ = window()->width();
    rebuildHeader();
    if (body_ != nullptr) {
        // Later: a card of the old body may be running the callback that asked for this.
        body_->hide();
        body_->deleteLater();
    }
    // The 16 pixels taken off are the card's own left margin, so thumbnails line up with the
    // header. In a window of 1160 the header spans 96 to 916; the cards start at 80 and, being 32
    // wider, end at 932.
    body_ = buildChild(geometry.headerWidth, geometry.headerX - 16);
    body_->show();
    placeChildren();
}

void SpaceView::rebuildHeader() {
    const PageGeometry geometry = geometryFor(window()->width());
    if (header_ != nullptr) {
        header_->hide();
        header_->deleteLater();
    }
    const GamePtr game = observable::untracked([this] { return store_.selectedGame.get(); });
    QPointer<SpaceView> self(this);
    SpaceHeader::Actions actions{[self, this, game] {
                                     if (const auto& show = view::spaceDialogs().showEditSpaceInfo) {
                                         show(this, game, [self] {
                                             if (self) {
                                                 self->reload();
                                             }
                                         });
                                     }
                                 },
                                 [this] {
                                     toggleDropDown();
                                 }};
    headerName_.setText(QString::fromStdString(game->name()));
    header_ =
        new SpaceHeader(game, headerName_, isEmptyGame(), QSize(qRound(geometry.headerWidth), kHeaderHeight),
                        geometry.bannerHeight, std::move(actions), this);
    header_->show();
    placeChildren();
}

QWidget* SpaceView::buildChild(double headerWidth, double leftInset) {
    if (loading_) {
        return page_states::loadingView(this);
    }
    // Zero versions: the space is gone; offer "Reload", never the creation tool.
    if (!loadSuccess_ || versions_.isEmpty()) {
        return page_states::reloadView([this] { reload(); }, this);
    }
    // Must follow the test for zero versions, for which isEmptyGame is true as well.
    if (isEmptyGame()) {
        if (const auto& make = view::spaceDialogs().makeEmptyState) {
            QWidget* empty =
                make(store_, leftInset, observable::untracked([this] { return store_.selectedGame.get(); }));
            // setParent hides a widget, so it is the show() in rebuild that makes this one appear.
            empty->setParent(this);
            return empty;
        }
        return new QWidget(this);
    }
    QPointer<SpaceView> self(this);
    return new SpaceStateListView(
        store_, headerWidth + 32, leftInset, versions_,
        [self] {
            if (self) {
                self->reload();
            }
        },
        [self] {
            if (self) {
                self->rebuildHeader();
            }
        },
        webSite_, this);
}

void SpaceView::placeChildren() {
    const PageGeometry geometry = geometryFor(window()->width());
    back_->move(kBackLeft, kTop);
    if (header_ != nullptr) {
        header_->move(qRound(geometry.headerX), kTop);
    }
    if (body_ != nullptr) {
        // The body takes what is left below 30 + 230 = 260: a page 800 high gives 540, and one
        // lower than 260 gives 0 instead of a negative height.
        body_->setGeometry(0, kTop + kHeaderHeight, width(), std::max(0, height() - kTop - kHeaderHeight));
    }
}

void SpaceView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only the window's width enters the geometry, so a change of height needs a new placement but
    // no new widgets.
    if (window()->width() != builtForWidth_) {
        rebuild();
        return;
    }
    placeChildren();
}

void SpaceView::hideEvent(QHideEvent* event) {
    closeDropDown();
    QWidget::hideEvent(event);
}

void SpaceView::toggleDropDown() {
    if (dropDown_ != nullptr) {
        closeDropDown();
        return;
    }
    openDropDown();
}

void SpaceView::openDropDown() {
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr || header_ == nullptr) {
        return;
    }
    const QPointer<QWidget> anchor(header_->moreButton());
    auto* entry = new PlacedEntry([anchor, navigator](QSize) {
        // With the button at (900, 50) the entry lies at (785, 92). If the button is gone, the
        // position falls to (-1115, -958), out of sight.
        const QPoint at = anchor ? anchor->mapTo(navigator, QPoint(0, 0)) : QPoint(-1000, -1000);
        return QRect(at + QPoint(-115, 42), QSize(177, 40));
    });
    entry->setObjectName(QStringLiteral("DeleteSpaceDropDown"));
    new DeleteSpaceEntry([this] { deleteSpace(); }, entry);
    dropDown_ = entry;
    navigator->insert(entry);
}

void SpaceView::closeDropDown() {
    if (dropDown_ != nullptr) {
        // This may run from a press inside the drop-down itself, so deletion waits for the event
        // loop. Clearing the pointer at once lets toggleDropDown treat it as closed straight away.
        dropDown_->hide();
        dropDown_->deleteLater();
        dropDown_ = nullptr;
    }
}

void SpaceView::deleteSpace() {
    closeDropDown();
    const GamePtr game = observable::untracked([this] { return store_.selectedGame.get(); });
    const auto& show = view::spaceDialogs().showDeleteProject;
    if (!show) {
        return;
    }
    // The deletion can outlast the page, so it gets an ActionOrigin instead of this. The captured
    // game fixes which space is deleted even if the selection changes while the dialog is open.
    const ActionOrigin origin(store_, this);
    show(this, game, [origin, game] {
        spawn(delete_project_alert::deleteConfirmed(origin, QString::fromStdString(game->id())),
              QStringLiteral("deleteGame"));
    });
}
