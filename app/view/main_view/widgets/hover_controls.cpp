/*
 * Implements small round, icon and text controls that react to the pointer, plus a busy indicator.
 * HoverControl keeps the hover flag, repaints on a change, calls hoverChanged() and runs the tap
 * callback; the classes derived from it paint a face that mostly depends on that flag. TextButton
 * also uses hoverChanged() to put a hint into the enclosing Navigator and take it out again.
 * ExecutingButton stands apart: a timer requests repaints while it is shown, and each paint works
 * out the angle from the clock.
 */
#include "app/view/main_view/widgets/hover_controls.h"

#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/styles/icon_painting.h"
#include "app/view/main_view/widgets/navigator.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <chrono>
#include <cmath>

namespace {

// The saved state keeps the translation from shifting whatever the caller draws next.
void paintVectorAt(QPainter& painter, const VectorIcons& icon, QPointF topLeft, qreal size, QRgb color) {
    painter.save();
    painter.translate(topLeft);
    icon_painting::paintVector(painter, icon, size, {color, icon_painting::PaintingStyle::fill, 1.5});
    painter.restore();
}

void fillCircle(QPainter& painter, const QRectF& box, QRgb color) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    // Corner radii of half the sides make the box a full ellipse, or a circle when it is square.
    circle.addRoundedRect(box, box.width() / 2, box.height() / 2);
    painter.fillPath(circle, QColor::fromRgba(color));
}

// A steady clock is unaffected by changes to the system time. Its starting point is arbitrary, so
// only differences between two readings mean anything.
qint64 steadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

HoverControl::HoverControl(std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
}

void HoverControl::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // The flag is set before hoverChanged() runs, because overrides read hovered() to tell
    // entering from leaving.
    hovered_ = true;
    update();
    hoverChanged();
}

void HoverControl::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_ = false;
    update();
    hoverChanged();
}

void HoverControl::mouseReleaseEvent(QMouseEvent* event) {
    // Qt also delivers the release here when the pointer was dragged off after the press, so the
    // position is checked to let the user cancel a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        // The callback may delete this control, for example by closing its dialog. Running a copy
        // keeps the function alive until it returns, and nothing of the control is touched
        // afterwards.
        const auto onTap = onTap_;
        onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// The icon is kept by reference and must outlive the widget. The widget's size is rounded up so
// the drawing is not cut: a size of 17.5 gives an 18 x 18 widget with the icon still drawn at
// 17.5.
IconWidget::IconWidget(const VectorIcons& icon, std::function<void()> onTap, double size,
                       std::function<void()> onEnter, std::function<void()> onExit, QWidget* parent)
    : HoverControl(std::move(onTap), parent), icon_(icon), size_(size), onEnter_(std::move(onEnter)),
      onExit_(std::move(onExit)) {
    setObjectName(QStringLiteral("IconWidget"));
    setFixedSize(qCeil(size), qCeil(size));
}

QRgb IconWidget::iconColor() const { return hovered() ? colors::kWhite : colors::kTextMuted; }

void IconWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintVectorAt(painter, icon_, {0, 0}, size_, iconColor());
}

void IconWidget::hoverChanged() {
    const auto& callback = hovered() ? onEnter_ : onExit_;
    if (callback) {
        callback();
    }
}

// With an empty callback, a release goes on to QWidget, which ignores it, so the parent can take
// the click.
ShareIcon::ShareIcon(QWidget* parent) : HoverControl({}, parent) {
    setObjectName(QStringLiteral("ShareIcon"));
    setFixedSize(40, 40);
}

void ShareIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    fillCircle(painter, QRectF(0, 0, 40, 40), hovered() ? colors::kControlFillHovered : colors::kControlFill);
    painter.translate(12, 12);
    icon_painting::paintColored(painter, ColoredIcons::share(), 16, 1.5);
}

BackWidget::BackWidget(double width, double height, std::function<void()> onTap, QWidget* parent)
    : HoverControl(std::move(onTap), parent) {
    setObjectName(QStringLiteral("BackWidget"));
    setFixedSize(qRound(width), qRound(height));
}

void BackWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    fillCircle(painter, QRectF(rect()), hovered() ? colors::kControlFillHovered : colors::kControlFill);
    // The arrow's place and size are fixed, so only the circle follows the width and height given
    // to the constructor.
    paintVectorAt(painter, VectorIcons::back(), {5.5, 6.48}, 18, colors::kTextMuted);
}

CloseIconWidget::CloseIconWidget(std::function<void()> onTap, QWidget* parent)
    : HoverControl(std::move(onTap), parent) {
    setObjectName(QStringLiteral("CloseIconWidget"));
    setFixedSize(18, 18);
}

void CloseIconWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintVectorAt(painter, VectorIcons::close(), {0, 0}, 18, hovered() ? colors::kWhite : colors::kTextMuted);
}

Tab::Tab(double height, bool selected, const QString& text, std::function<void()> onTap, QWidget* parent)
    : HoverControl(std::move(onTap), parent), selected_(selected), text_(text) {
    setObjectName(QStringLiteral("Tab"));
    const QFontMetrics metrics(rubikFont(20, 700));
    // At least 14 wide so that the underline fits under a very short text. The font must match the
    // one in paintEvent(), or the text could be cut.
    setFixedSize(qMax(14, metrics.horizontalAdvance(text)), qRound(height));
}

void Tab::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = rubikFont(20, 700);
    const QFontMetrics metrics(font);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(selected_ ? colors::kWhite : colors::kTextMuted));
    painter.drawText(QRect(0, 0, width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop, text_);
    QPainterPath underline;
    // Centred 5 below the text line: in a tab 60 wide it runs from x = 23 to 37.
    underline.addRoundedRect(QRectF((width() - 14) / 2.0, metrics.height() + 5, 14, 4), 2, 2);
    painter.fillPath(underline, QColor::fromRgba(selected_ ? colors::kWhite : colors::kInvisible));
}

TextButton::TextButton(const VectorIcons& icon, std::function<void()> onTap, QWidget* parent)
    : HoverControl(std::move(onTap), parent), icon_(icon) {
    setObjectName(QStringLiteral("TextButton"));
    setFixedSize(36, 36);
}

// The hint belongs to the Navigator and not to this button, so it would stay on screen if it were
// not deleted here.
TextButton::~TextButton() { removeHint(); }

void TextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    fillCircle(painter, QRectF(0, 0, 36, 36), hovered() ? colors::kControlFill : colors::kInvisible);
    paintVectorAt(painter, icon_, {6, 6}, 24, hovered() ? colors::kWhite : colors::kTextMuted);
}

void TextButton::hoverChanged() {
    if (hovered()) {
        showHint();
    } else {
        removeHint();
    }
}

// The hint must not outlive the button's presence on screen.
void TextButton::hideEvent(QHideEvent* event) {
    removeHint();
    HoverControl::hideEvent(event);
}

namespace {

class HintFace : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(0, 0, 166, 30), 2, 2);
        painter.fillPath(box, QColor(colors::kBlack));
        painter.setFont(rubikFont(14, 300));
        painter.setPen(QColor(colors::kWhite));
        painter.drawText(QRect(0, 0, 166, 30), Qt::AlignCenter, QStringLiteral("Manage empty spaces"));
        // The triangle spans x = 161 to 177 and so overlaps the box, which ends at 166, by 5.
        paintVectorAt(painter, VectorIcons::triangle(), {182.0 - 5 - 16, 7}, 16, colors::kBlack);
    }
};

} // namespace

void TextButton::showHint() {
    Navigator* navigator = Navigator::of(this);
    // Without a Navigator above the button there is nowhere to put a hint, and one already shown
    // is not added twice.
    if (navigator == nullptr || hint_ != nullptr) {
        return;
    }
    const QPointer<TextButton> self(this);
    // The Navigator calls this again on every resize. The guarded pointer covers a button that is
    // already gone, in which case the hint is placed far off screen. A button at (500, 100) puts
    // it at (320, 103), ending at x = 502.
    auto* entry = new PlacedEntry([self, navigator](QSize) {
        const QPoint at = self ? self->mapTo(navigator, QPoint(0, 0)) : QPoint(-1000, -1000);
        return QRect(at + QPoint(-180, 3), QSize(182, 30));
    });
    entry->setObjectName(QStringLiteral("TextButtonHint"));
    // The hint overlaps the button by 2. If it took the pointer there, the button would get a
    // leave event and remove the hint at once.
    entry->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* face = new HintFace(entry);
    face->setGeometry(0, 0, 182, 30);
    hint_ = entry;
    navigator->insert(entry);
}

// Works with no hint shown too, since deleting null does nothing. The QPointer clears itself, so
// the next hover can build a new hint.
void TextButton::removeHint() { delete hint_; }

// startedMs_ is read through clock_, which works because clock_ is declared first and members are
// initialised in that order.
ExecutingButton::ExecutingButton(double width, double, QWidget* parent, Clock clock)
    : QWidget(parent), clock_(clock ? std::move(clock) : Clock(steadyMilliseconds)), startedMs_(clock_()) {
    setObjectName(QStringLiteral("ExecutingButton"));
    setFixedSize(qRound(width), 40);
    frameTicker_.setInterval(16);
    connect(&frameTicker_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

// At 20,000 ms the result is 360 * 0.25 = 90 radians; at 90,000 ms the remainder is 10,000, which
// gives 45.
double ExecutingButton::angleAt(qint64 elapsedMs) {
    // 360 "degrees" taken as radians over each 80-second run, restarted from 0 at its end.
    constexpr qint64 runMs = 80'000;
    return 360.0 * static_cast<double>(elapsedMs % runMs) / runMs;
}

void ExecutingButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath face;
    const qreal radius = qMin(60.0, qMin(width(), height()) / 2.0);
    face.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(face, QColor::fromRgba(colors::kControlFill));
    painter.translate(width() / 2.0, height() / 2.0);
    // QPainter::rotate() takes degrees, so whole turns are removed and the rest is converted: 90
    // radians leave about 2.04, or 117 degrees.
    painter.rotate(qRadiansToDegrees(std::fmod(angleAt(clock_() - startedMs_), 2 * M_PI)));
    // Moves the 18-wide icon's centre onto the turning point; without this it would swing around
    // its corner.
    painter.translate(-9, -9);
    icon_painting::paintColored(painter, ColoredIcons::circle_half(), 18, 1.5);
}

void ExecutingButton::showEvent(QShowEvent* event) {
    // Ticks only while shown, so a hidden face costs no repaints. The start time is kept, and the
    // angle after showing again is the one it would have reached anyway.
    frameTicker_.start();
    QWidget::showEvent(event);
}

void ExecutingButton::hideEvent(QHideEvent* event) {
    frameTicker_.stop();
    QWidget::hideEvent(event);
}
