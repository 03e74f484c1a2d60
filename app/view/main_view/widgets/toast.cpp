/*
 * Shows one short message at a time over the window. Toast keeps the current SingleToast in a
 * function-local static and replaces it for a new message. SingleToast puts a placed entry with
 * the painted face into a navigator, then runs two timers in turn: the first starts the fade, the
 * second removes the entry. The timers capture a plain this, so they test a weak pointer to alive_
 * before they touch the toast.
 */
#include "app/view/main_view/widgets/toast.h"

#include "app/styles/colored_icons.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/utils/logger.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/widgets/colored_icon.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>

namespace {

constexpr int kFaceHeight = 44;
constexpr int kTopOffset = 20;
constexpr int kSideMargin = 40;

int& fadeOut() {
    static int ms = 400;
    return ms;
}

std::unique_ptr<SingleToast>& current() {
    static std::unique_ptr<SingleToast> toast;
    return toast;
}

} // namespace

QString toString(NotificationType type) {
    return type == NotificationType::success ? QStringLiteral("NotificationType.success")
                                             : QStringLiteral("NotificationType.warning");
}

NotificationView::NotificationView(double width, double, const QString& text, NotificationType type,
                                   QWidget* parent)
    : QWidget(parent), text_(text), type_(type) {
    setObjectName(QStringLiteral("NotificationView"));
    setFixedSize(qRound(width), kFaceHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacing(14);
    const ColoredIcons& icon =
        type == NotificationType::success ? ColoredIcons::success() : ColoredIcons::fail();
    auto* iconView = new ColoredIcon(20, 1.5, icon, this);
    iconView->setObjectName(QStringLiteral("NotificationIcon"));
    // 14.5 either side of the icon, in whole pixels: 14 before and 15 after.
    row->addWidget(iconView, 0, Qt::AlignVCenter);
    row->addSpacing(15);
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("NotificationText"));
    // Plain text keeps characters such as < and & in a message from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(rubikFont(14, 400));
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(colors::styleSheet(colors::kWhite)));
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

void NotificationView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath face;
    // The radius is half the height of 44, so both ends are half circles.
    face.addRoundedRect(QRectF(rect()), 22, 22);
    painter.fillPath(face, QColor(colors::kBlack));
}

void SingleToast::toast(QWidget* context, int showTime, const QString& text, NotificationType type,
                        double width) {
    showTime_ = showTime;
    // A context with no navigator above it falls back to the global one, just as a null context
    // does.
    Navigator* navigator = context != nullptr ? Navigator::of(context) : nullptr;
    if (navigator == nullptr) {
        navigator = app::globalNavigatorKey();
    }
    if (navigator == nullptr) {
        logger::log(QStringLiteral("No overlay to show the toast in"), LogLevel::error);
        return;
    }
    visible_ = true;
    if (entry_ == nullptr) {
        const int faceWidth = qRound(width);
        // A face of 235 in a window 900 wide keeps its width and starts at x 332; in a window 300
        // wide it shrinks to 220 and starts at 40.
        auto* entry = new PlacedEntry([faceWidth](QSize area) {
            // As wide as the window, at least 40 from either edge: a wider face is narrowed.
            const int available = qMax(0, area.width() - 2 * kSideMargin);
            const int shown = qMin(faceWidth, available);
            return QRect((area.width() - shown) / 2, kTopOffset, shown, kFaceHeight);
        });
        entry->setObjectName(QStringLiteral("ToastEntry"));
        entry->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* face = new NotificationView(width, kFaceHeight, text, type, entry);
        // The face fixed its own width in its constructor; freeing the minimum lets the layout
        // narrow it along with the entry.
        face->setMinimumWidth(0);
        face->setMaximumWidth(faceWidth);
        auto* layout = new QHBoxLayout(entry);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(face);
        entry_ = entry;
        navigator->insert(entry);
    }
    // The timers outlive a replaced toast; they act only while this toast still exists.
    QTimer::singleShot(showTime_, entry_, [this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired() && entry_ != nullptr) {
            hide();
        }
    });
}

void SingleToast::hide() {
    visible_ = false;
    // Shown at full opacity without an effect; the fade is the only animation.
    opacity_ = new QGraphicsOpacityEffect(entry_);
    opacity_->setOpacity(1.0);
    entry_->setGraphicsEffect(opacity_);
    // No start value is set, so the fade runs from the effect's present opacity of 1.0. The
    // removal timer below uses the same length, so the entry goes when the fade ends.
    auto* fade = new QPropertyAnimation(opacity_, "opacity", entry_);
    fade->setDuration(Toast::fadeOutMs());
    fade->setEndValue(0.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    QTimer::singleShot(Toast::fadeOutMs(), entry_, [this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired()) {
            closeToastCallback();
        }
    });
}

void SingleToast::closeToastCallback() {
    if (entry_ != nullptr) {
        entry_->hide();
        // The entry disappears now and is deleted from the event loop, since this can run inside a
        // timer call that has the entry as context. Clearing the pointer makes a second call do
        // nothing.
        entry_->deleteLater();
        entry_ = nullptr;
    }
}

void Toast::toast(QWidget* context, const QString& text, NotificationType type, double width, int showTime) {
    // The old toast goes first, so two are never shown together.
    closeToastCallback();
    current() = std::make_unique<SingleToast>();
    current()->toast(context, showTime, text, type, width);
}

void Toast::closeToastCallback() {
    if (current() != nullptr) {
        current()->closeToastCallback();
        // Destroying the toast releases alive_, which turns its pending timers into no-ops.
        current().reset();
    }
}

// Stays non-null after a toast has faded by itself: only its entry is gone until the next toast or
// close.
SingleToast* Toast::singleToast() { return current().get(); }

int Toast::fadeOutMs() { return fadeOut(); }

void Toast::setFadeOutMs(int ms) { fadeOut() = ms; }
