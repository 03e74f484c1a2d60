#pragma once

#include "app/styles/colors.h"

#include <QUrl>
#include <QWidget>
#include <functional>

class DialogRoute;

// The community button of the early-access dialog: an accent pill with the community icon and
// its label; darker under the mouse.
class DiscordButton : public QWidget {
    Q_OBJECT

public:
    DiscordButton(double width, double height, double radius, bool enabled, const QString& text,
                  std::function<void()> onTap, QWidget* parent = nullptr);

    QRgb currentColor() const { return hovered_ ? colors::kBrandYellowHovered : colors::kBrandYellow; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double radius_;
    QString text_;
    std::function<void()> onTap_;
    bool hovered_ = false;
};

// "Get Early Access": the account has no access yet; the button opens the community invite and
// leaves the dialog open, the cross closes it.
class EarlyAccessAlert : public QWidget {
    Q_OBJECT

public:
    EarlyAccessAlert(std::function<void()> openCommunity, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

namespace early_access_alert {

DialogRoute* showEarlyAccessAlert(QWidget* context, std::function<void()> openCommunity);

} // namespace early_access_alert
