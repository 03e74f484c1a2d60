/*
 * Builds a fixed-size panel with a title, a wrapped message and a single button, paints its
 * background, and hands it to showDialog. A click on the button pops the dialog first and only
 * then runs the caller's callback, so a callback that fails again can put up a new dialog without
 * stacking it on this one.
 */
#include "app/view/loading_view/loading_error_alert.h"

#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/navigator.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// The label has no parent yet; the layout it is added to gives it one. Plain text format keeps any
// angle brackets in the content from being read as markup.
QLabel* text(const QString& content, qreal size, int weight, QRgb color) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setFont(rubikFont(size, weight));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(color));
    label->setPalette(palette);
    return label;
}

} // namespace

LoadingErrorAlert::LoadingErrorAlert(std::function<void()> onRetry, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LoadingErrorAlert"));
    // With the side margins of 20, the message has 456 - 40 = 416 pixels to wrap in.
    setFixedSize(456, 195);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(0);
    column->addStretch(1);
    QLabel* title = text(QStringLiteral("Initialization Error"), 18, 500, colors::kWhite);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    QLabel* message =
        text(QStringLiteral("An error occurred while updating the desktop, Please make sure your "
                            "network connection is active and retry."),
             14, 400, colors::kTextMuted);
    message->setObjectName(QStringLiteral("message"));
    message->setWordWrap(true);
    column->addWidget(message);
    column->addSpacing(30);
    // The dialog that holds this button is the one closed, whatever is on top by then.
    auto closeThenRetry = [self = QPointer<QWidget>(this), onRetry = std::move(onRetry)] {
        // The pointer turns null if the dialog has been deleted meanwhile; the retry below still
        // runs then.
        if (self) {
            DialogRoute::pop(self);
        }
        // Calling an empty std::function would throw, so a missing callback just closes the
        // dialog.
        if (onRetry) {
            onRetry();
        }
    };
    auto* retry = new ConfirmButton(110, 40, 50, true, QStringLiteral("Retry"), closeThenRetry,
                                    text_styles::kConfirmLabel);
    retry->setObjectName(QStringLiteral("retry"));
    column->addWidget(retry, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void LoadingErrorAlert::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    // The half-pixel inset keeps the 1-pixel border whole: across the width of 456 it is centred
    // on 0.5 and 455.5, so none of it is cut off at the widget's edge.
    panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    painter.fillPath(panel, QColor(colors::kBackground));
    painter.setPen(QPen(QColor(colors::kFrameBorder), 1));
    painter.drawPath(panel);
}

namespace loading_error_alert {

DialogRoute* showLoadingErrorAlert(QWidget* context, std::function<void()> onRetry) {
    return showDialog(context, new LoadingErrorAlert(std::move(onRetry)));
}

} // namespace loading_error_alert
