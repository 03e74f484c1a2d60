#pragma once

#include <QWidget>
#include <functional>

class DialogRoute;
class QPainter;

// Fills the widget with the small dialogs' panel: 0xFF191B1D with a 1-pixel 0xFF4A4A4A border.
// The painter is left antialiased for what is drawn on top.
void paintAlertPanel(QPainter& painter, const QWidget& widget, qreal radius = 10);

// The panel of the small dialogs: 0xFF191B1D with a 1-pixel 0xFF4A4A4A border, radius 10.
class AlertPanel : public QWidget {
    Q_OBJECT

public:
    AlertPanel(int width, int height, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The confirmation before signing out: "Cancel" only closes; "Log out" closes, then confirms.
class LogoutAlert : public AlertPanel {
    Q_OBJECT

public:
    explicit LogoutAlert(std::function<void()> onConfirm, QWidget* parent = nullptr);
};

// The notice that the account signed in elsewhere; "Confirm" closes, then confirms.
class KickedOutAlert : public AlertPanel {
    Q_OBJECT

public:
    explicit KickedOutAlert(std::function<void()> onConfirm, QWidget* parent = nullptr);
};

// The notice that an update failed; "Retry" closes, then retries. Each showing sends the event
// "desktop_upgrade_retry_alert".
class DownloadFailedAlert : public AlertPanel {
    Q_OBJECT

public:
    explicit DownloadFailedAlert(std::function<void()> onRetry, QWidget* parent = nullptr);
};

// Each shows its dialog over the navigator of `context` (the global one for null) behind a
// transparent barrier that clicks never close, and returns at once.
namespace logout_alert {
DialogRoute* showLogoutAlert(QWidget* context, std::function<void()> onConfirm);
}
namespace show_kicked_out_alert {
DialogRoute* showKickedOutAlert(QWidget* context, std::function<void()> onConfirm);
}
namespace download_failed_alert {
DialogRoute* showDownloadFailedAlert(QWidget* context, std::function<void()> onRetry);
}
