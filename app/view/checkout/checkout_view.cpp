/*
 * Shows the unpaid items with their total and runs the payment behind "Pay". pay() switches to the
 * busy face and spawns runPay, which grants the items and then either publishes or closes the
 * dialog and asks about replacing. The dialog and the coroutines share one Flow, so setup and
 * callbacks stay available after the widget is gone. The store's publishing flag stays set while
 * the dialog or the replace question is open, and the code that ends either one clears it.
 */
#include "app/view/checkout/checkout_view.h"

#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/spawn.h"
#include "app/view/checkout/asset_item_view.h"
#include "app/view/explore/page_states.h"
#include "app/view/main_view/store/operation_support.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/scrolling.h"
#include "app/view/main_view/widgets/toast.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// Header, list and the gap of 20 take 106 + 294 + 20 = 420 of the 502, which leaves 82 for the row
// with the total and the buttons.
constexpr int kWidth = 675;
constexpr int kHeight = 502;
constexpr int kHeaderHeight = 106;
constexpr int kListHeight = 294;

const QString kPaymentFailed = QStringLiteral("Payment failed, please retry.");
const QString kPublishFailed = QStringLiteral("Publish failed, please retry.");

// The header band with its faint bottom rule.
class CheckoutHeader : public QWidget {
public:
    explicit CheckoutHeader(std::function<void()> onClose, QWidget* parent) : QWidget(parent) {
        setFixedSize(kWidth, kHeaderHeight);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(40, 20, 40, 0);
        column->setSpacing(10);
        auto* title = page_states::plainLabel(QStringLiteral("Checkout"), text_styles::kPanelTitle, this);
        title->setObjectName(QStringLiteral("CheckoutTitle"));
        column->addWidget(title, 0, Qt::AlignHCenter);
        auto* hint = page_states::plainLabel(
            QStringLiteral("We have found some unpaid assets, please make the payment before publishing."),
            text_styles::kBody, this);
        hint->setAlignment(Qt::AlignHCenter);
        hint->setWordWrap(true);
        column->addWidget(hint);
        column->addStretch();
        auto* cross = new CloseIconWidget(std::move(onClose), this);
        cross->setObjectName(QStringLiteral("CheckoutClose"));
        // Placed by hand, outside the column, so that the cross does not push the title down or
        // off centre; its left edge is at 675 - 28 = 647.
        cross->setGeometry(kWidth - 10 - 18, 10, 18, 18);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(colors::kDivider));
    }
};

} // namespace

// The checkout's work, shared by the dialog and the calls it started: a grant or publish that
// ends after the dialog closed finds `view` gone and changes nothing on screen.
struct CheckoutView::Flow {
    CheckoutSetup setup;
    QPointer<CheckoutView> view;
    // Set once the items were granted: a later "Pay" only publishes again.
    bool granted = false;
    // Kept apart from `view` because the widget may still exist after its route was popped; open()
    // is false from the moment closing begins.
    bool closed = false;

    bool open() const { return view != nullptr && !closed; }
    void closeDialog() {
        closed = true;
        DialogRoute::pop(view);
    }
    QString gameId() const { return QString::fromStdString(setup.game->id()); }
};

namespace {

// Runs after the checkout dialog has closed, so it reports through onDone or a toast over the
// context. The flag is cleared before either, so onDone already finds publishing ended. The shared
// pointer is held by value to keep the setup alive during the wait.
QCoro::Task<void> publishAfterConfirm(std::shared_ptr<CheckoutView::Flow> flow) {
    QCoro::Task<bool> publishing = flow->setup.store->publishGame(flow->gameId());
    const bool published = co_await std::move(publishing);
    flow->setup.store->publishing.set(false);
    if (published) {
        if (flow->setup.onDone) {
            flow->setup.onDone();
        }
    } else {
        // Over the page: the checkout is gone by now.
        Toast::toast(flow->setup.context, kPublishFailed, NotificationType::warning, 235);
    }
}

// Closes the checkout before the question appears. The publishing flag stays set while the user
// decides: a refusal clears it here, a confirmation leaves that to publishAfterConfirm. A refusal
// also calls onDone, as the checkout itself is finished by then. With no confirmReplace given, the
// flag is cleared and nothing is published.
void askToReplace(const std::shared_ptr<CheckoutView::Flow>& flow) {
    flow->closeDialog();
    if (!flow->setup.confirmReplace) {
        flow->setup.store->publishing.set(false);
        return;
    }
    flow->setup.confirmReplace(
        flow->setup.context, flow->setup.game,
        [flow] { spawn(publishAfterConfirm(flow), QStringLiteral("checkout.publishAfterConfirm")); },
        [flow] {
            flow->setup.store->publishing.set(false);
            if (flow->setup.onDone) {
                flow->setup.onDone();
            }
        });
}

// One attempt at paying. A failure with the dialog still open shows a toast and brings "Pay" back,
// leaving the publishing flag set, since the user can retry or close. After each wait open() is
// tested before the view is touched, because the dialog may have been closed meanwhile.
QCoro::Task<void> runPay(std::shared_ptr<CheckoutView::Flow> flow) {
    // Skipped on a retry after a failed publish, so the same items are not granted a second time.
    if (!flow->granted) {
        QCoro::Task<bool> granting = flow->setup.store->grantAsset(flow->setup.items);
        const bool granted = co_await std::move(granting);
        if (!granted) {
            if (flow->open()) {
                Toast::toast(flow->view, kPaymentFailed, NotificationType::warning, 245);
                flow->view->setPaying(false);
            }
            co_return;
        }
        flow->granted = true;
    }
    if (flow->setup.hasPublished) {
        // If the dialog was closed during the grant, the question is not asked and nothing is
        // published; the items stay granted.
        if (flow->open()) {
            askToReplace(flow);
        }
        co_return;
    }
    QCoro::Task<bool> publishing = flow->setup.store->publishGame(flow->gameId());
    const bool published = co_await std::move(publishing);
    // Nothing is left to clear here: close() has already reset the publishing flag.
    if (!flow->open()) {
        co_return;
    }
    if (published) {
        // Cleared before onDone runs, so that the callback sees the store with publishing ended.
        flow->setup.store->publishing.set(false);
        flow->closeDialog();
        if (flow->setup.onDone) {
            flow->setup.onDone();
        }
        co_return;
    }
    Toast::toast(flow->view, kPublishFailed, NotificationType::warning, 235);
    flow->view->setPaying(false);
}

} // namespace

AssetListView::AssetListView(double width, double height, const QList<std::shared_ptr<GameAssetItem>>& items,
                             QWidget* parent)
    : QWidget(parent), area_(new QScrollArea(this)) {
    setObjectName(QStringLiteral("AssetListView"));
    setFixedSize(qRound(width), qRound(height));
    area_->setGeometry(rect());
    area_->setFrameShape(QFrame::NoFrame);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setStyleSheet(QStringLiteral("background: transparent;"));
    // Created without a parent because setWidget() below hands it to the scroll area.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const auto& item : items) {
        // Each item takes 20 + 80 = 100, so two fit into the height of 294 and a third, at 300,
        // already makes the list scroll.
        column->addSpacing(20);
        column->addWidget(new AssetItemView(item, width, content));
    }
    column->addStretch();
    content->setFixedWidth(qRound(width));
    area_->setWidget(content);
    area_->viewport()->installEventFilter(this);
}

// The filter sits on the viewport, where the scroll area gets its wheel events. Returning true
// keeps the area from scrolling a second time by its own rule.
bool AssetListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_->viewport() && event->type() == QEvent::Wheel) {
        scrolling::scrollBy(*area_, *static_cast<QWheelEvent*>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

CheckoutView::CheckoutView(CheckoutSetup setup, QWidget* parent)
    : AlertPanel(kWidth, kHeight, parent), flow_(std::make_shared<Flow>()) {
    setObjectName(QStringLiteral("CheckoutView"));
    // The setup must be in place before the list and the total are built, as both read the items
    // from it.
    flow_->setup = std::move(setup);
    flow_->view = this;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new CheckoutHeader([this] { close(); }, this));
    column->addWidget(new AssetListView(kWidth, kListHeight, flow_->setup.items, this));
    column->addSpacing(20);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 40, 0);
    row->setSpacing(0);
    row->addStretch();
    row->addWidget(page_states::plainLabel(QStringLiteral("Total:"), text_styles::kCardName, this), 0,
                   Qt::AlignVCenter);
    row->addSpacing(6);
    auto* total =
        page_states::plainLabel(totalText(calculateTotalPrice()), {20, 700, colors::kBrandYellow}, this);
    total->setObjectName(QStringLiteral("CheckoutTotal"));
    row->addWidget(total, 0, Qt::AlignVCenter);
    row->addSpacing(44);
    payButton_ = new FaceButton(
        {colors::kBrandYellow, colors::kBrandYellow, colors::kBrandYellow, 1}, 78, 40, 50, true,
        QStringLiteral("Pay"), [this] { pay(); }, text_styles::kConfirmLabel, this);
    payButton_->setObjectName(QStringLiteral("PayButton"));
    row->addWidget(payButton_);
    busyButton_ = new ExecutingButton(78, 40, this);
    busyButton_->setObjectName(QStringLiteral("PayingButton"));
    // Both buttons stand in the same row. A hidden widget takes no room in a layout, so the busy
    // face appears where "Pay" was.
    busyButton_->hide();
    row->addWidget(busyButton_);
    column->addLayout(row);
    column->addStretch();
}

double CheckoutView::calculateTotalPrice() const {
    double total = 0.0;
    for (const auto& item : flow_->setup.items) {
        total += item->price();
    }
    return total;
}

// A total of 0 reads "0.0"; the word "Free" is used for single items, not here. Prices of 3 and
// 2.5 give "5.5".
QString CheckoutView::totalText(double total) { return QString::number(total, 'f', 1); }

// Further clicks are ignored until runPay calls setPaying(false). The event is sent just for a
// space that already has a published version, and again on each new attempt.
void CheckoutView::pay() {
    if (paying_) {
        return;
    }
    if (flow_->setup.hasPublished) {
        GAEvent()
            .custom(QStringLiteral("click_desktop_pay_button"),
                    {{QStringLiteral("user_id"), main_page_ops::currentUserId()}})
            .send();
    }
    // Comes before the spawn: runPay can reach setPaying(false) without having to wait, and the
    // busy face would then stay on after a failure.
    setPaying(true);
    spawn(runPay(flow_), QStringLiteral("checkout.pay"));
}

// Works during a payment too: the running coroutine is not stopped, but finds open() false when it
// resumes.
void CheckoutView::close() {
    flow_->closeDialog();
    flow_->setup.store->publishing.set(false);
}

// The flag and the two buttons change together here, so exactly one button is meant to be seen and
// it matches paying().
void CheckoutView::setPaying(bool paying) {
    paying_ = paying;
    payButton_->setVisible(!paying);
    busyButton_->setVisible(paying);
}
