/*
 * Replaces a dialog's window frame with a bar drawn inside the dialog. giveTitleBar removes the
 * frame, adds the bar as a child and reserves its height through the dialog's contents margins;
 * the bar then follows the dialog's width through an event filter. Call it after setting the
 * window title, which is copied once, and before showing the dialog, because changing window flags
 * hides a visible window.
 */
#include "platform/uvk/dialog_title_bar.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

namespace uvk_dialog {

namespace {

class TitleBar : public QWidget {
public:
    explicit TitleBar(QDialog* dialog) : QWidget(dialog), dialog_(dialog) {
        setObjectName(QStringLiteral("UvkDialogTitleBar"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 4, 4, 4);
        auto* title = new QLabel(dialog->windowTitle(), this);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        layout->addWidget(title, 1);
        auto* close = new QToolButton(this);
        close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton, nullptr, this));
        close->setAutoRaise(true);
        close->setAccessibleName(QStringLiteral("Close"));
        close->setToolTip(QStringLiteral("Close"));
        close->setFocusPolicy(Qt::NoFocus);
        connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
        layout->addWidget(close);
        dialog->installEventFilter(this);
    }

protected:
    // The bar sits outside the dialog's layout, so it is resized by hand here; returning the base
    // result lets the dialog still handle the event.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == dialog_ && event->type() == QEvent::Resize) {
            setGeometry(0, 0, dialog_->width(), sizeHint().height());
        }
        return QWidget::eventFilter(watched, event);
    }

    void mousePressEvent(QMouseEvent* event) override {
        // The handle is null until the dialog has a native window.
        if (event->button() == Qt::LeftButton && dialog_->windowHandle() != nullptr) {
            dialog_->windowHandle()->startSystemMove();
        }
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().button());
        painter.fillRect(0, height() - 1, width(), 1, palette().mid());
    }

private:
    QDialog* dialog_;
};

} // namespace

void giveTitleBar(QDialog& dialog) {
    dialog.setWindowFlag(Qt::FramelessWindowHint);
    const auto* bar = new TitleBar(&dialog);
    dialog.setContentsMargins(0, bar->sizeHint().height(), 0, 0);
}

void giveTitleBarOnWayland(QDialog& dialog) {
    // A prefix test, as Qt has more than one such platform name, for example wayland and
    // wayland-egl.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        giveTitleBar(dialog);
    }
}

} // namespace uvk_dialog
