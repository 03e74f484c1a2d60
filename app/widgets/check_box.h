#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class ColoredIcon;
class VectorIcon;

// A check box with its label. Its own presses (any button) toggle it, then onChanged runs; it
// does not follow its owner's value after creation, so the owner toggles its own value there.
class CheckBox : public QWidget {
    Q_OBJECT

public:
    CheckBox(QSize iconSize, bool initialValue, const QString& label, std::function<void()> onChanged,
             QWidget* parent = nullptr);

    bool isChecked() const { return checked_; }
    bool isHovered() const { return hovered_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refresh();

    bool checked_;
    bool hovered_ = false;
    std::function<void()> onChanged_;
    ColoredIcon* checkedIcon_;
    VectorIcon* uncheckedIcon_;
    QLabel* label_;
};
