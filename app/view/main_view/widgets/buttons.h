#pragma once

#include "app/styles/fonts.h"

#include <QWidget>
#include <functional>

// A filled button face with a centred text; the colour follows the enabled and hovered states.
// A tap runs the callback only while the button is enabled.
class FaceButton : public QWidget {
    Q_OBJECT

public:
    struct Colors {
        QRgb disabled;
        QRgb normal;
        QRgb hovered;
        qreal disabledOpacity;
    };

    FaceButton(const Colors& colors, double width, double height, double radius, bool enabled,
               const QString& text, std::function<void()> onTap, const TextStyle& style,
               QWidget* parent = nullptr);

    bool isButtonEnabled() const { return enabled_; }
    void setButtonEnabled(bool enabled);
    bool hovered() const { return hovered_; }
    QString text() const { return text_; }
    // The fill the face shows now.
    QRgb currentColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updateCursor();

    Colors colors_;
    double radius_;
    bool enabled_;
    QString text_;
    std::function<void()> onTap_;
    TextStyle style_;
    bool hovered_ = false;
};

// The accent button: 0xFFFFC200, 0xFFFFA800 hovered, 0x66FFC200 disabled.
class ConfirmButton : public FaceButton {
    Q_OBJECT

public:
    ConfirmButton(double width, double height, double radius, bool enabled, const QString& text,
                  std::function<void()> onTap, const TextStyle& style, QWidget* parent = nullptr);
};

// The translucent twin: 0x14FFFFFF, 0x28FFFFFF hovered, the whole face at 40 % when disabled.
class CancelButton : public FaceButton {
    Q_OBJECT

public:
    CancelButton(double width, double height, double radius, bool enabled, const QString& text,
                 std::function<void()> onTap, const TextStyle& style, QWidget* parent = nullptr);
};
