#pragma once

#include "app/styles/vector_icons.h"

#include <QWidget>
#include <functional>

class TextField;
class VectorIcon;

namespace space_info {

// One button of the stepper: its icon white while enabled and hovered, 0x99FFFFFF while enabled,
// 0x61FFFFFF while disabled; a press runs the callback only while enabled.
class StepperButton : public QWidget {
    Q_OBJECT

public:
    StepperButton(std::function<void()> onTap, const VectorIcons& icon, double iconSize, bool enabled,
                  QWidget* parent = nullptr);

    bool isStepEnabled() const { return enabled_; }
    void setStepEnabled(bool enabled);
    bool hovered() const { return hovered_; }
    QRgb iconColor() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();

    std::function<void()> onTap_;
    VectorIcon* icon_;
    bool enabled_;
    bool hovered_ = false;
};

// The "Max Players" stepper: minus, a two-digit number field and plus in a rounded box whose
// border shows the accent colour while the field has the focus.
class MaxPlayers : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMin = 2;
    static constexpr int kMax = 30;

    MaxPlayers(int initialValue, QWidget* parent = nullptr);

    TextField* field() const { return field_; }
    QString text() const;
    void setText(const QString& text);
    // The field's value, or the initial value while the field is empty.
    int getCurrentNumber() const;

    StepperButton* minus() const { return minus_; }
    StepperButton* plus() const { return plus_; }

signals:
    void changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void refresh();
    void settleOnLeave();

    int initialValue_;
    TextField* field_;
    StepperButton* minus_;
    StepperButton* plus_;
};

namespace max_players {

// The stepper's first value for a space's stored maximum: the whole part, 0 for an unset,
// non-finite or non-positive value, at most MaxPlayers::kMax.
int initialValue(double maxPlayer);

} // namespace max_players

} // namespace space_info
