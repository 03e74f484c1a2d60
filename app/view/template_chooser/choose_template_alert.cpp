/*
 * Shows a dialog in which the user picks a template, and hands the choice to the caller's creation
 * callback. ChooseTemplateView loads the first page and swaps its body between spinner, reload,
 * empty and list; the list view then keeps the selection, loads further pages at the end of the
 * scroll range and holds the two buttons. Cancel, Create and the cross all end in leave(), which
 * closes the dialog once. Creation starts only after that, in a coroutine that does not need the
 * dialog. Both page loads check after their await that their widget still exists.
 */
#include "app/view/template_chooser/choose_template_alert.h"

#include "app/global/store/global_store.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/spawn.h"
#include "app/view/explore/explore_card.h"
#include "app/view/explore/page_states.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/scrolling.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/widgets/loading.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>

namespace {

constexpr int kPanelWidth = 916;
constexpr int kPanelHeight = 656;
constexpr int kTitleHeight = 64;
constexpr int kListHeight = 488;
// Each row carries its 20 pixel gap above the cards: 20 + 160 = 180.
constexpr int kRowHeight = 20 + InnerTemplateCard::kHeight;
constexpr int kCardGap = 20;
constexpr int kLoadingRowHeight = 80;

// The list follows wheel events only. A wheel event without vertical movement at the very end
// nudges the list up and back, so the end test runs again.
class TemplateScroll : public QScrollArea {
public:
    // Hiding the scroll bar does not disable it: its value and range still move the list and tell
    // scrollListener() where the end is.
    explicit TemplateScroll(QWidget* parent) : QScrollArea(parent) {
        setObjectName(QStringLiteral("TemplateList"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setStyleSheet(QStringLiteral("background: transparent;"));
    }

protected:
    void wheelEvent(QWheelEvent* event) override {
        // Accepting first keeps the wheel event from travelling on to the widgets behind the list,
        // even when the list cannot move.
        event->accept();
        if (scrolling::scrollBy(*this, *event)) {
            return;
        }
        QScrollBar* bar = verticalScrollBar();
        if (bar->value() == bar->maximum()) {
            // Setting a scroll bar to the value it already has emits nothing, so it steps off the
            // end and returns; only the second change matches the end test. With 39 cards the
            // content is 13 * 180 = 2340 high and the maximum 2340 - 488 = 1852, so the value goes
            // to 1851 and back.
            bar->setValue(bar->maximum() - 1);
            bar->setValue(bar->maximum());
        }
    }
};

// Runs the caller's creation after the dialog has gone; a failure is told over the page that
// opened the chooser, when that page is still there and the user has not signed out meanwhile.
QCoro::Task<void> createAndReport(MainPageStore& store, choose_template_alert::OnCreate onCreate,
                                  std::shared_ptr<Template> chosen, QPointer<QWidget> over) {
    // Taken before the creation starts, so that a sign-out during the await shows up as an ended
    // session.
    const quint64 session = store.session();
    // onCreate is a by-value parameter and so lives in this coroutine's frame until the creation
    // is done; a lambda that is itself a coroutine reads its captures from that object. The store
    // is only referenced and must outlive the await.
    QCoro::Task<bool> creating = onCreate(std::move(chosen));
    const bool created = co_await std::move(creating);
    if (!created && over && !store.sessionEnded(session)) {
        Toast::toast(over, QStringLiteral("Create space failed, please retry."), NotificationType::warning,
                     275);
    }
}

} // namespace

// The card is usable at once: the name is there from the start, and the picture is loaded in the
// background and painted when it arrives. A template without a picture address starts no load and
// keeps just its name bar and outline.
InnerTemplateCard::InnerTemplateCard(std::shared_ptr<Template> templ, bool selected,
                                     std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), template_(std::move(templ)), selected_(selected), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("InnerTemplateCard"));
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    QLabel* name =
        elidedLabel(QString::fromStdString(template_->name()), text_styles::kCardTitle, kWidth - 20, this);
    name->setObjectName(QStringLiteral("InnerTemplateName"));
    name->setGeometry(10, kImageHeight, kWidth - 20, kHeight - kImageHeight);
    const QString url = QString::fromStdString(template_->mainimage());
    if (!url.isEmpty()) {
        QPointer<InnerTemplateCard> self(this);
        spawn(loadPicture(QPointer<QWidget>(this), url,
                          [self](QImage image) {
                              self->picture_ = std::move(image);
                              self->update();
                          }),
              QStringLiteral("InnerTemplateCard.picture"));
    }
}

void InnerTemplateCard::setSelected(bool selected) {
    selected_ = selected;
    update();
}

// Picture and name bar are painted inside the rounded clip, the bar second so that it covers
// anything of the picture below 117. The outline comes last, over both.
void InnerTemplateCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // The half pixel inset centres the 1 pixel pen on a pixel row; on the bare edge half of the
    // line would fall outside the widget.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.save();
    painter.setClipPath(outline);
    if (!picture_.isNull()) {
        painter.drawImage(QPoint(0, 0), coverScaled(picture_, QSize(kWidth, kImageHeight)));
    }
    painter.fillRect(QRect(0, kImageHeight, kWidth, kHeight - kImageHeight),
                     QColor::fromRgba(colors::kCardBackground));
    // Drops the clip before the outline is stroked, since the clip runs along the middle of that
    // line and would cut off its outer half.
    painter.restore();
    painter.setPen(QPen(QColor::fromRgba(selected_ ? colors::kBrandYellow : colors::kCardBorder), 1));
    painter.drawPath(outline);
}

// A tap counts on release and only while the pointer is still over the card, so dragging off the
// card before letting go cancels it.
void InnerTemplateCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        onTap_();
    }
}

InnerTemplateListView::InnerTemplateListView(MainPageStore& store, QList<std::shared_ptr<Template>> templates,
                                             bool hasMore, choose_template_alert::OnCreate onCreate,
                                             std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), store_(store), templates_(std::move(templates)), hasMore_(hasMore),
      onCreate_(std::move(onCreate)), onClose_(std::move(onClose)), list_(new TemplateScroll(this)) {
    setObjectName(QStringLiteral("InnerTemplateListView"));
    setFixedSize(kPanelWidth, 588);
    list_->setGeometry(0, 0, kPanelWidth, kListHeight);
    // The scroll area owns this content widget and, not being set resizable, leaves its size
    // alone; layoutRows() adds the cards to it and sets the size. It has to exist before
    // layoutRows() runs.
    list_->setWidget(new QWidget);
    list_->widget()->setStyleSheet(QStringLiteral("background: transparent;"));
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrollListener(); });

    // Cancel 110, a gap of 20, Create 110 and a trailing gap of 16, centred.
    const int left = (kPanelWidth - (110 + 20 + 110 + 16)) / 2;
    // The buttons start at 488 + 30 = 518. Across, left is (916 - 256) / 2 = 330, which puts
    // Cancel at 330 and Create at 460.
    const int top = kListHeight + 10 + 20;
    auto* cancel = new CancelButton(
        110, 40, 60, true, QStringLiteral("Cancel"), [this] { this->cancel(); }, text_styles::kCancelLabel,
        this);
    cancel->setObjectName(QStringLiteral("Cancel"));
    cancel->move(left, top);
    createButton_ = new ConfirmButton(
        110, 40, 99, false, QStringLiteral("Create"), [this] { create(); }, text_styles::kConfirmLabel, this);
    createButton_->setObjectName(QStringLiteral("Create"));
    createButton_->move(left + 110 + 20, top);
    layoutRows();
}

// Moves the selection to one card and repaints them all, so the former one loses its accent
// outline. An index outside the list changes nothing. There is no way back to no selection, which
// is why Create can stay enabled from here on.
void InnerTemplateListView::select(int index) {
    if (index < 0 || index >= templates_.size()) {
        return;
    }
    selectedIndex_ = index;
    for (auto* card : list_->widget()->findChildren<InnerTemplateCard*>()) {
        card->setSelected(card->property("index").toInt() == index);
    }
    createButton_->setButtonEnabled(true);
}

void InnerTemplateListView::create() {
    // One click makes one space: the first Create closes the chooser and later ones are ignored.
    if (selectedIndex_ < 0 || creating_) {
        return;
    }
    // Stays set for the rest of this view's life, because the chooser closes with the first
    // Create.
    creating_ = true;
    std::shared_ptr<Template> chosen = templates_.at(selectedIndex_);
    const QString userId = app::globalStore().signedInUserId();
    GAEvent()
        .custom(QStringLiteral("create_space"),
                {{QStringLiteral("create_from"), QStringLiteral("my_spaces")},
                 {QStringLiteral("template_id"), QString::fromStdString(chosen->id())},
                 {QStringLiteral("user_id"), userId}})
        .send();
    // The page to report over and the callback are fetched while the dialog is still up, because
    // onClose_ leads to leave(), which pops the dialog this view sits in.
    QPointer<QWidget> over = Navigator::of(this);
    choose_template_alert::OnCreate onCreate = onCreate_;
    onClose_();
    // Without a callback the chooser just closes and nothing is created.
    if (onCreate) {
        spawn(createAndReport(store_, std::move(onCreate), std::move(chosen), over),
              QStringLiteral("ChooseTemplate.create"));
    }
}

// onClose_ is the panel's leave(), so a second press does not run the caller's callback again.
void InnerTemplateListView::cancel() { onClose_(); }

// Runs at every change of the scroll value. loadingMore_ keeps one request in flight at a time; a
// second one would ask for the same start and append the same templates twice.
void InnerTemplateListView::scrollListener() {
    const QScrollBar* bar = list_->verticalScrollBar();
    if (bar->value() == bar->maximum() && hasMore_ && !loadingMore_) {
        spawn(loadMore(), QStringLiteral("ChooseTemplate.loadMore"));
    }
}

// Fetches the page after the templates already held and appends it. After a failure hasMore_ stays
// as it was, so scrolling at the end once more tries the same page again.
QCoro::Task<void> InnerTemplateListView::loadMore() {
    loadingMore_ = true;
    // With loadingMore_ set, this pass adds the spinner row under the cards; the pass after the
    // await removes it again.
    layoutRows();
    QPointer<InnerTemplateListView> self(this);
    MainPageStore& store = store_;
    // The number held is the next offset: after one page of 39 the request starts at 39.
    const auto start = static_cast<int>(templates_.size());
    QCoro::Task<std::optional<TemplatePage>> loading = store.getTemplates(start, kPageSize);
    std::optional<TemplatePage> page = co_await std::move(loading);
    // The dialog may have been closed during the await, so no member may be touched before this
    // test.
    if (!self) {
        co_return;
    }
    loadingMore_ = false;
    if (page) {
        // A full page of 39 means that more may follow, while 38 or fewer end the paging. When the
        // total is an exact multiple of 39, one further request brings an empty page and ends it.
        hasMore_ = page->templates.size() > kPageSize - 1;
        templates_.append(page->templates);
    } else {
        Toast::toast(this, QStringLiteral("Failed to load."), NotificationType::warning, 148);
    }
    layoutRows();
}

// Brings the content in line with templates_ and loadingMore_, and has to run after either
// changes. Existing cards stay, with their pictures; only templates beyond the present number of
// cards get a new one. This relies on templates_ only ever growing at its end.
void InnerTemplateListView::layoutRows() {
    QWidget* content = list_->widget();
    // Removing the loading row moves the list back to its new end; that is no new arrival there.
    const QSignalBlocker quiet(list_->verticalScrollBar());
    delete content->findChild<Loading*>();
    const QList<InnerTemplateCard*> cards = content->findChildren<InnerTemplateCard*>();
    // Centres three cards and two gaps: (916 - 768 - 40) / 2 = 54 on either side.
    const int side = (kPanelWidth - 3 * InnerTemplateCard::kWidth - 2 * kCardGap) / 2;
    for (auto index = static_cast<int>(cards.size()); index < templates_.size(); ++index) {
        auto* card = new InnerTemplateCard(
            templates_.at(index), index == selectedIndex_, [this, index] { select(index); }, content);
        // select() finds the chosen card by this property. Index 40 lands in column 40 % 3 = 1 of
        // row 40 / 3 = 13.
        card->setProperty("index", index);
        card->move(side + (index % 3) * (InnerTemplateCard::kWidth + kCardGap),
                   (index / 3) * kRowHeight + 20);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        card->show();
    }
    // Rounds up to whole rows: 39 templates take 13 rows, 40 take 14.
    const auto rows = static_cast<int>((templates_.size() + 2) / 3);
    int height = rows * kRowHeight;
    if (loadingMore_) {
        auto* spinner = new Loading(content);
        spinner->move((kPanelWidth - Loading::side) / 2, height + (kLoadingRowHeight - Loading::side) / 2);
        spinner->show();
        height += kLoadingRowHeight;
    }
    content->setFixedSize(kPanelWidth, height);
}

ChooseTemplateView::ChooseTemplateView(MainPageStore& store, choose_template_alert::OnCreate onCreate,
                                       std::function<void()> onClose, QWidget* parent)
    : AlertPanel(kPanelWidth, kPanelHeight, parent), store_(store), onCreate_(std::move(onCreate)),
      onClose_(std::move(onClose)) {
    setObjectName(QStringLiteral("ChooseTemplateView"));
    auto* cross = new CloseIconWidget([this] { leave(); }, this);
    cross->move(kPanelWidth - 10 - cross->width(), 10);
    // The spinner goes up before the load is spawned, so the load's result replaces the spinner
    // and not the other way round.
    showState(State::loading);
    spawn(loadFirstPage(), QStringLiteral("ChooseTemplate.load"));
}

void ChooseTemplateView::paintEvent(QPaintEvent* event) {
    AlertPanel::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(QRect(0, kTitleHeight - 1, kPanelWidth, 1), QColor::fromRgba(colors::kDivider));
    painter.setPen(QColor(colors::kWhite));
    painter.setFont(rubikFont(24, 700));
    painter.drawText(QRect(0, 0, kPanelWidth, kTitleHeight), Qt::AlignCenter,
                     QStringLiteral("Choose a Template"));
}

void ChooseTemplateView::leave() {
    // Every way out closes the dialog first; onClose runs once whichever way is taken.
    if (left_) {
        return;
    }
    // Set before the pop and the callback, so a call to leave() made from inside either returns at
    // once.
    left_ = true;
    DialogRoute::pop(this);
    if (onClose_) {
        onClose_();
    }
}

// Works only from the failed state. The first press switches to loading, so a second press finds
// another state and cannot start a parallel load.
void ChooseTemplateView::reload() {
    if (state_ != State::failed) {
        return;
    }
    showState(State::loading);
    spawn(loadFirstPage(), QStringLiteral("ChooseTemplate.load"));
}

// No page means the load failed and offers a reload; a page without templates shows an empty body;
// anything else becomes the list.
QCoro::Task<void> ChooseTemplateView::loadFirstPage() {
    QPointer<ChooseTemplateView> self(this);
    MainPageStore& store = store_;
    QCoro::Task<std::optional<TemplatePage>> loading =
        store.getTemplates(0, InnerTemplateListView::kPageSize);
    std::optional<TemplatePage> page = co_await std::move(loading);
    if (!self) {
        co_return;
    }
    if (!page) {
        showState(State::failed);
    } else if (page->templates.isEmpty()) {
        showState(State::empty);
    } else {
        const bool hasMore = page->templates.size() > InnerTemplateListView::kPageSize - 1;
        showState(State::loaded, page->templates, hasMore);
    }
}

// Replaces the whole body under the title bar. The templates and hasMore are used for the loaded
// state alone, so other callers leave them out.
void ChooseTemplateView::showState(State state, QList<std::shared_ptr<Template>> templates, bool hasMore) {
    state_ = state;
    delete body_;
    body_ = nullptr;
    // In the loaded state the list view is the body just deleted; clearing this keeps listView()
    // from returning a dangling pointer.
    listView_ = nullptr;
    switch (state) {
    case State::loading: body_ = page_states::loadingView(this); break;
    case State::failed: body_ = page_states::reloadView([this] { reload(); }, this); break;
    case State::empty: body_ = new QWidget(this); break;
    case State::loaded: {
        listView_ = new InnerTemplateListView(
            store_, std::move(templates), hasMore, onCreate_, [this] { leave(); }, this);
        body_ = listView_;
        break;
    }
    }
    body_->setGeometry(0, kTitleHeight, kPanelWidth, kPanelHeight - kTitleHeight);
    body_->show();
}

namespace choose_template_alert {

// Mind the order: the panel's constructor takes onCreate before onClose, the reverse of this
// function.
void showChooseTemplate(QWidget* context, std::function<void()> onClose, OnCreate onCreate) {
    showDialog(context,
               new ChooseTemplateView(view::mainPageStore(), std::move(onCreate), std::move(onClose)));
}

} // namespace choose_template_alert
