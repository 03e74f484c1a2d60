#pragma once

#include "app/styles/colored_icons.h"
#include "app/styles/vector_icons.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

// Base of the small clickable faces: tracks the hover flag (repainting on change), shows the
// clicking hand and runs the tap callback on a left click released inside.
class HoverControl : public QWidget {
    Q_OBJECT

public:
    explicit HoverControl(std::function<void()> onTap, QWidget* parent = nullptr);

    bool hovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    virtual void hoverChanged() {}

private:
    std::function<void()> onTap_;
    bool hovered_ = false;
};

// A clickable single-paint icon: white while hovered, 0x99FFFFFF otherwise.
class IconWidget : public HoverControl {
    Q_OBJECT

public:
    IconWidget(const VectorIcons& icon, std::function<void()> onTap, double size,
               std::function<void()> onEnter = {}, std::function<void()> onExit = {},
               QWidget* parent = nullptr);

    QRgb iconColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hoverChanged() override;

private:
    const VectorIcons& icon_;
    double size_;
    std::function<void()> onEnter_;
    std::function<void()> onExit_;
};

// The 40 x 40 share face: a circle 0x2EFFFFFF hovered, 0x14FFFFFF otherwise, with the share
// icon. It takes no taps itself.
class ShareIcon : public HoverControl {
    Q_OBJECT

public:
    explicit ShareIcon(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The round back button: a circle 0x2EFFFFFF hovered, 0x14FFFFFF otherwise, with the back arrow.
class BackWidget : public HoverControl {
    Q_OBJECT

public:
    BackWidget(double width, double height, std::function<void()> onTap, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The close cross of dialogs: white while hovered, 0x99FFFFFF otherwise, 18 square.
class CloseIconWidget : public HoverControl {
    Q_OBJECT

public:
    explicit CloseIconWidget(std::function<void()> onTap, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A text tab, 20 bold, with a 14 x 4 underline when selected.
class Tab : public HoverControl {
    Q_OBJECT

public:
    Tab(double height, bool selected, const QString& text, std::function<void()> onTap,
        QWidget* parent = nullptr);

    bool selected() const { return selected_; }
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_;
    QString text_;
};

// The round icon button of the My Spaces page with its hover hint "Manage empty spaces".
class TextButton : public HoverControl {
    Q_OBJECT

public:
    TextButton(const VectorIcons& icon, std::function<void()> onTap, QWidget* parent = nullptr);
    ~TextButton() override;

    // The hint's overlay entry while it is shown.
    QWidget* hint() const { return hint_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hoverChanged() override;
    void hideEvent(QHideEvent* event) override;

private:
    void showHint();
    void removeHint();

    const VectorIcons& icon_;
    QPointer<QWidget> hint_;
};

// The busy face that stands in for a button: 40 high, 0x14FFFFFF, with the half circle turning
// (0 to 360 radians over 80 seconds, restarted at each end).
class ExecutingButton : public QWidget {
    Q_OBJECT

public:
    using Clock = std::function<qint64()>;

    ExecutingButton(double width, double height, QWidget* parent = nullptr, Clock clock = {});

    // The turn in radians after `elapsedMs`.
    static double angleAt(qint64 elapsedMs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Clock clock_;
    qint64 startedMs_;
    QTimer frameTicker_;
};
