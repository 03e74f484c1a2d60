#include "app/view/version_alerts/alert_parts.h"

#include "app/styles/fonts.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/widgets/elided_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>
#include <QVBoxLayout>

namespace version_alert_parts {

namespace {

// The lines of the text wrapped at the width, trimmed; no more than `limit` of them (0: all).
QStringList wrap(const QString& text, const QFont& font, int width, qsizetype limit) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid() && (limit == 0 || lines.size() < limit);
         line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

} // namespace

WrappedText::WrappedText(const QString& text, const TextStyle& style, int width, int maxLines,
                         QWidget* parent)
    : QWidget(parent), text_(text), style_(style) {
    setObjectName(QStringLiteral("WrappedText"));
    const QFont font = style.font();
    if (maxLines > 0) {
        // Texts such as space names can be of any length: a prefix is laid out that gives three
        // lines beyond the shown ones, so the breaks up to the last shown line and what the
        // ellipsis keeps of the rest are those of the whole text.
        const qsizetype enough = maxLines + 3;
        for (qsizetype length = 1024;; length *= 2) {
            const QString prefix = elided_text::prefixOf(text, length);
            lines_ = wrap(prefix, font, width, enough);
            if (prefix.size() == text.size() || lines_.size() >= enough) {
                break;
            }
        }
    } else {
        lines_ = wrap(text, font, width, 0);
    }
    if (maxLines > 0 && lines_.size() > maxLines) {
        const QString rest = QStringList(lines_.mid(maxLines - 1)).join(QString());
        lines_ = lines_.mid(0, maxLines - 1);
        lines_ << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
    }
    const int lineHeight = QFontMetrics(font).height();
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
