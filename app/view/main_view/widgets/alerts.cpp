#include "app/view/main_view/widgets/alerts.h"

#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/utils/analytics/ga_event.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace {

QLabel* text(const QString& content, qreal size, int weight, QRgb color) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(content);
    label->setFont(rubikFont(size, weight));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                             .arg(QColor::fromRgba(color).name(QColor::HexArgb)));
    return label;
}

// A button's callback that first closes the dialog holding the button.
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

QVBoxLayout* column(QWidget* panel) {
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

void addCentred(QVBoxLayout* layout, QWidget* widget) { layout->addWidget(widget, 0, Qt::AlignHCenter); }

} // namespace

AlertPanel::AlertPanel(int width, int height, QWidget* parent) : QWidget(parent) {
    setFixedSize(width, height);
}

void paintAlertPanel(QPainter& painter, const QWidget& widget, qreal radius) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(panel, QColor(colors::kBackground));
    painter.setPen(QPen(QColor(colors::kFrameBorder), 1));
    painter.drawPath(panel);
}

void AlertPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintAlertPanel(painter, *this);
}

LogoutAlert::LogoutAlert(std::function<void()> onConfirm, QWidget* parent) : AlertPanel(460, 196, parent) {
    setObjectName(QStringLiteral("LogoutAlert"));
    auto* layout = column(this);
    layout->addSpacing(56);
    addCentred(layout, text(QStringLiteral("Sure to log out?"), 18, 500, colors::kWhite));
    layout->addSpacing(25);
    auto* buttons = new QWidget;
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacing(110);
    row->addWidget(new CancelButton(110, 40, 60, true, QStringLiteral("Cancel"), closeThen(this, {}),
                                    text_styles::kCancelLabel));
    row->addSpacing(20);
    row->addWidget(new ConfirmButton(110, 40, 99, true, QStringLiteral("Log out"),
                                     closeThen(this, std::move(onConfirm)), text_styles::kConfirmLabelBlack));
    row->addSpacing(16);
    // The row starts at the panel's left edge: 110 before "Cancel", not centred.
    row->addStretch(1);
    layout->addWidget(buttons);
    layout->addStretch(1);
}

KickedOutAlert::KickedOutAlert(std::function<void()> onConfirm, QWidget* parent)
    : AlertPanel(460, 196, parent) {
    setObjectName(QStringLiteral("KickedOutAlert"));
    auto* layout = column(this);
    layout->addSpacing(30);
    addCentred(layout, text(QStringLiteral("Client is logged out"), 18, 500, colors::kWhite));
    layout->addSpacing(10);
    addCentred(layout, text(QStringLiteral("The current account is logged in on another device. This"), 14,
                            400, colors::kTextMuted));
    addCentred(layout, text(QStringLiteral("client is logged out."), 14, 400, colors::kTextMuted));
    layout->addSpacing(25);
    addCentred(layout,
               new ConfirmButton(110, 40, 99, true, QStringLiteral("Confirm"),
                                 closeThen(this, std::move(onConfirm)), text_styles::kConfirmLabelBlack));
    layout->addStretch(1);
}

DownloadFailedAlert::DownloadFailedAlert(std::function<void()> onRetry, QWidget* parent)
    : AlertPanel(456, 195, parent) {
    setObjectName(QStringLiteral("DownloadFailedAlert"));
    auto* layout = column(this);
    layout->addStretch(1);
    addCentred(layout, text(QStringLiteral("Update Failed"), 18, 500, colors::kWhite));
    layout->addSpacing(20);
    QLabel* message =
        text(QStringLiteral("An error occurred while updating the desktop, Please make sure your "
                            "network connection is active and retry."),
             14, 400, colors::kTextMuted);
    message->setWordWrap(true);
    message->setFixedWidth(456 - 40);
    addCentred(layout, message);
    layout->addSpacing(30);
    addCentred(layout, new ConfirmButton(110, 40, 50, true, QStringLiteral("Retry"),
                                         closeThen(this, std::move(onRetry)), text_styles::kConfirmLabel));
    layout->addStretch(1);
    GAEvent().custom(QStringLiteral("desktop_upgrade_retry_alert")).send();
}

namespace logout_alert {
DialogRoute* showLogoutAlert(QWidget* context, std::function<void()> onConfirm) {
    return showDialog(context, new LogoutAlert(std::move(onConfirm)));
}
} // namespace logout_alert

namespace show_kicked_out_alert {
DialogRoute* showKickedOutAlert(QWidget* context, std::function<void()> onConfirm) {
    return showDialog(context, new KickedOutAlert(std::move(onConfirm)));
}
} // namespace show_kicked_out_alert

namespace download_failed_alert {
DialogRoute* showDownloadFailedAlert(QWidget* context, std::function<void()> onRetry) {
    return showDialog(context, new DownloadFailedAlert(std::move(onRetry)));
}
} // namespace download_failed_alert
