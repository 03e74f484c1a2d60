#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>

// The "Log In" pill: accent colour, darker under the mouse, faded while disabled. A press of any
// button while enabled moves the keyboard focus to the button, then runs onPressed.
class SubmitButton : public QWidget {
    Q_OBJECT

public:
    SubmitButton(QSize size, bool enabled, const QString& text, std::function<void()> onPressed,
                 QWidget* parent = nullptr);

    bool isButtonEnabled() const { return enabled_; }
    void setButtonEnabled(bool enabled);
    QRgb currentColor() const;
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool enabled_;
    bool hovered_ = false;
    QString text_;
    std::function<void()> onPressed_;
};

// A text link: dimmed white, white under the mouse, with a pointing hand. Wrap it in a
// MouseEventListener for its action.
class HoverWidget : public QLabel {
    Q_OBJECT

public:
    HoverWidget(const QString& text, bool underlined, int fontSize, QWidget* parent = nullptr);

    bool isHovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refresh();

    bool hovered_ = false;
};
