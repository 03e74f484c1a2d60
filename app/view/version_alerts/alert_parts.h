#pragma once

#include "app/styles/fonts.h"
#include "app/view/main_view/widgets/navigator.h"

#include <QWidget>
#include <functional>

class QBoxLayout;
class QVBoxLayout;

namespace version_alert_parts {

// Centred text that wraps within a fixed width, between words where it can and anywhere in a
// word that is longer than a line (space names often have no spaces).
class WrappedText : public QWidget {
    Q_OBJECT

public:
    WrappedText(const QString& text, const TextStyle& style, int width, int maxLines = 0,
                QWidget* parent = nullptr);

    QString text() const { return text_; }
    // The lines as laid out; the last one ends in an ellipsis when the text had more lines.
    QStringList lines() const { return lines_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    TextStyle style_;
    QStringList lines_;
};

// The dialogs' column: no margins, no spacing, everything centred horizontally.
QVBoxLayout* column(QWidget* panel);
void addCentred(QVBoxLayout* layout, QWidget* widget);

// A button's callback that first closes the dialog holding the button.
std::function<void()> closeThen(QWidget* panel, std::function<void()> then);

// A row of buttons with `gap` pixels between them.
QWidget* buttonRow(const QList<QWidget*>& buttons, int gap);

// The two 110 by 40 buttons of the confirmations: outlined "Cancel" and a filled one.
QWidget* cancelButton(QWidget* panel, std::function<void()> onCancel);
QWidget* confirmButton(QWidget* panel, const QString& text, std::function<void()> onConfirm);

inline constexpr int kPanelWidth = 460;
inline constexpr int kTextWidth = 400;

} // namespace version_alert_parts
