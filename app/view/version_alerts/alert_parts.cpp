/*
 * Supplies the pieces the alert dialogs are assembled from: wrapped text, a centred column, a
 * button row and buttons that close their dialog. A dialog fills its column from top to bottom,
 * and each button made here wraps its callback in closeThen, so the dialog is popped before the
 * action runs.
 */
#include "app/view/version_alerts/alert_parts.h"

#include "app/styles/fonts.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/widgets/elided_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace version_alert_parts {

WrappedText::WrappedText(const QString& text, const TextStyle& style, int width, int maxLines,
                         QWidget* parent)
    : QWidget(parent), text_(text), style_(style) {
    setObjectName(QStringLiteral("WrappedText"));
    const QFont font = style.font();
    lines_ = elided_text::wrapLines(text, font, width, maxLines);
    const int lineHeight = QFontMetrics(font).height();
    // The lines are wrapped once, here, and the size follows from them: three lines of a font 20
    // high make a widget 60 high. paintEvent steps by the same font height, so the lines fill it
    // exactly.
    setFixedSize(width, lineHeight * static_cast<int>(lines_.size()));
}

void WrappedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(style_.font());
    painter.setPen(QColor::fromRgba(style_.color));
    const int lineHeight = QFontMetrics(style_.font()).height();
    for (int i = 0; i < lines_.size(); ++i) {
        painter.drawText(QRect(0, i * lineHeight, width(), lineHeight), Qt::AlignCenter, lines_.at(i));
    }
}

QVBoxLayout* column(QWidget* panel) {
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

void addCentred(QVBoxLayout* layout, QWidget* widget) { layout->addWidget(widget, 0, Qt::AlignHCenter); }

std::function<void()> closeThen(QWidget* panel, std::function<void()> then) {
    // The guarded pointer skips the pop when the panel is already gone, but the action still runs.
    // An empty action makes a button that only closes.
    return [panel = QPointer<QWidget>(panel), then = std::move(then)] {
        if (panel != nullptr) {
            DialogRoute::pop(panel);
        }
        if (then) {
            then();
        }
    };
}

QWidget* buttonRow(const QList<QWidget*>& buttons, int gap) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gap);
    for (QWidget* button : buttons) {
        layout->addWidget(button);
    }
    // The row has no parent yet; adding it to a dialog's column gives it one.
    return row;
}

QWidget* cancelButton(QWidget* panel, std::function<void()> onCancel) {
    return new CancelButton(110, 40, 99, true, QStringLiteral("Cancel"),
                            closeThen(panel, std::move(onCancel)), text_styles::kCancelLabel);
}

QWidget* confirmButton(QWidget* panel, const QString& text, std::function<void()> onConfirm) {
    return new ConfirmButton(110, 40, 99, true, text, closeThen(panel, std::move(onConfirm)),
                             text_styles::kConfirmLabelBlack);
}

} // namespace version_alert_parts
