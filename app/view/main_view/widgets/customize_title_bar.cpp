/*
 * Builds the frames that screens sit in, with a title bar drawn by the application itself.
 * TwoPartTitleBar and SingleBodyTitleBar both put their content inside an engine::WindowBorder and
 * top it with titleStrip(), which joins a drag area and, on request, a WindowButtons row coloured
 * by the two shared colour sets. The constructors do nearly all the work and leave ownership to
 * Qt's layouts and parents. After that, TwoPartTitleBar still reacts to resizes by passing the new
 * size to its PolkaView.
 */
#include "app/view/main_view/widgets/customize_title_bar.h"

#include "app/styles/colors.h"
#include "app/view/main_view/widgets/decorations.h"

#include <QHBoxLayout>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace customize_title_bar {

const engine::WindowButtonColors& buttonColors() {
    // Built on the first call and shared from then on, so callers can hold the reference without
    // copying the set.
    static const engine::WindowButtonColors colors{Qt::transparent,
                                                   QColor::fromRgba(::colors::kTextMuted),
                                                   QColor::fromRgba(::colors::kTextMuted),
                                                   QColor::fromRgba(::colors::kTextMuted),
                                                   QColor::fromRgba(::colors::kTextMuted),
                                                   QColor::fromRgba(::colors::kTextMuted)};
    return colors;
}

const engine::WindowButtonColors& closeButtonColors() {
    static const engine::WindowButtonColors colors = [] {
        engine::WindowButtonColors close = buttonColors();
        // A default-constructed set supplies this one colour, so it follows whatever default the
        // engine defines.
        close.iconMouseDown = engine::WindowButtonColors{}.iconMouseDown;
        return close;
    }();
    return colors;
}

} // namespace customize_title_bar

namespace {
constexpr int kNavWidth = 180;

// Setting the palette alone would not show, because a plain child widget leaves its background to
// the parent unless autoFillBackground is on. The same widget is returned so that the call can be
// nested in another expression.
QWidget* filled(QWidget* widget, QRgb color) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(color));
    widget->setPalette(palette);
    return widget;
}

// A title strip: the drag area filling it, the caption buttons at its right end when asked.
QWidget* titleStrip(bool withButtons) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* drag = new engine::MoveWindowArea;
    drag->setObjectName(QStringLiteral("MoveWindowArea"));
    // The stretch of 1 gives the drag area all the width the buttons leave, which keeps them at
    // the right end.
    layout->addWidget(drag, 1);
    if (withButtons) {
        layout->addWidget(new WindowButtons);
    }
    auto* box = new engine::WindowTitleBarBox(row);
    box->setObjectName(QStringLiteral("TitleStrip"));
    return box;
}

} // namespace

WindowButtons::WindowButtons(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("WindowButtons"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    using Action = engine::WindowButton::Action;
    layout->addWidget(new engine::WindowButton(Action::minimize, customize_title_bar::buttonColors()));
    layout->addWidget(
        new engine::WindowButton(Action::maximizeOrRestore, customize_title_bar::buttonColors()));
    layout->addWidget(new engine::WindowButton(Action::close, customize_title_bar::closeButtonColors()));
}

TwoPartTitleBar::TwoPartTitleBar(QWidget* nav, QWidget* body, QWidget* parent)
    : QWidget(parent), nav_(nav), body_(body) {
    setObjectName(QStringLiteral("TwoPartTitleBar"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    outer->addWidget(new engine::WindowBorder(QColor::fromRgba(colors::kFrameBorder), 1, content));

    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* leftColumn = filled(new QWidget, colors::kNavBackground);
    leftColumn->setObjectName(QStringLiteral("NavColumn"));
    // resizeEvent() subtracts the same constant, so the column and the decoration's width change
    // together.
    leftColumn->setFixedWidth(kNavWidth);
    auto* left = new QVBoxLayout(leftColumn);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    left->addWidget(titleStrip(false));
    if (nav_ != nullptr) {
        left->addWidget(nav_, 1);
    } else {
        // Without a navigation widget the stretch takes up the spare height and keeps the title
        // strip at the top.
        left->addStretch(1);
    }
    row->addWidget(leftColumn);

    // The right column stacks the decoration behind a column of the title strip and the body.
    rightColumn_ = new QWidget;
    rightColumn_->setObjectName(QStringLiteral("BodyColumn"));
    auto* stack = new QStackedLayout(rightColumn_);
    stack->setStackingMode(QStackedLayout::StackAll);
    // Starts with an empty area, for which PolkaView paints nothing; the first resizeEvent()
    // supplies the real size.
    polka_ = new PolkaView(0, 0, {CornerSide::topRight, CornerSide::bottomLeft});
    rightContent_ = new QWidget;
    stack->addWidget(polka_);
    stack->addWidget(rightContent_);
    // StackAll shows both layers but raises the current one. The first widget added becomes
    // current by itself, so without this call the decoration would lie in front of the content.
    stack->setCurrentWidget(rightContent_);
    auto* right = new QVBoxLayout(rightContent_);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    right->addWidget(titleStrip(true));
    if (body_ != nullptr) {
        right->addWidget(body_, 1);
    } else {
        right->addStretch(1);
    }
    row->addWidget(rightColumn_, 1);
}

// A window of 1000 x 600 gives the decoration 1000 - 180 = 820 by 600. The constructor must have
// created polka_ by then, as it is used without a check.
void TwoPartTitleBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The decoration follows the window: its width less the navigation column, its height.
    polka_->setArea(width() - kNavWidth, height());
}

SingleBodyTitleBar::SingleBodyTitleBar(QWidget* body, QRgb color, QWidget* parent)
    : QWidget(parent), body_(body) {
    setObjectName(QStringLiteral("SingleBodyTitleBar"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    outer->addWidget(new engine::WindowBorder(QColor::fromRgba(colors::kFrameBorder), 1, content));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The colour goes on the strip alone; the body below has to paint its own background.
    column->addWidget(filled(titleStrip(true), color));
    if (body_ != nullptr) {
        column->addWidget(body_, 1);
    } else {
        column->addStretch(1);
    }
}
