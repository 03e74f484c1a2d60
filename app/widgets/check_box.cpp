/*
 * A custom check box made of two icons, one of them visible at a time, and a label. Presses and
 * hover changes update the two flags, and refresh then brings the children in line with them.
 */
#include "app/widgets/check_box.h"

#include "app/styles/colored_icons.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/styles/vector_icons.h"
#include "app/widgets/colored_icon.h"
#include "app/widgets/vector_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

CheckBox::CheckBox(QSize iconSize, bool initialValue, const QString& label, std::function<void()> onChanged,
                   QWidget* parent)
    : QWidget(parent), checked_(initialValue), onChanged_(std::move(onChanged)) {
    setObjectName(QStringLiteral("CheckBox"));
    setCursor(Qt::PointingHandCursor);
    // Without this the widget would not paint the Window colour set in the palette below.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor::fromRgba(colors::kControlBackground));
    setPalette(background);

    // The icons are square, so the height of iconSize is not used.
    const qreal side = iconSize.width();
    checkedIcon_ = new ColoredIcon(side, 1.5, ColoredIcons::checked(), this);
    checkedIcon_->setObjectName(QStringLiteral("checked"));
    uncheckedIcon_ = new VectorIcon(side, 1.5, colors::kTextMuted, VectorIcons::unchecked(),
                                    icon_painting::PaintingStyle::stroke, this);
    uncheckedIcon_->setObjectName(QStringLiteral("unchecked"));
    label_ = new QLabel(label, this);
    label_->setObjectName(QStringLiteral("label"));
    label_->setFont(rubikFont(14));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Both icons sit in the row. A hidden widget takes no room in a layout, so the label stays in
    // place when they swap.
    row->addWidget(checkedIcon_);
    row->addWidget(uncheckedIcon_);
    row->addSpacing(5);
    row->addWidget(label_);
    row->addStretch();
    for (QWidget* child : {static_cast<QWidget*>(checkedIcon_), static_cast<QWidget*>(uncheckedIcon_),
                           static_cast<QWidget*>(label_)}) {
        // The children let the mouse through, so a press on an icon or the label toggles the box
        // as well.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    refresh();
}

void CheckBox::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // The value and the look change before the callback, which therefore reads the new value from
    // isChecked.
    checked_ = !checked_;
    refresh();
    // Calling an empty std::function would throw, so a box without a callback only toggles.
    if (onChanged_) {
        onChanged_();
    }
}

void CheckBox::enterEvent(QEnterEvent*) {
    hovered_ = true;
    refresh();
}

void CheckBox::leaveEvent(QEvent*) {
    hovered_ = false;
    refresh();
}

void CheckBox::refresh() {
    const QRgb color = hovered_ ? colors::kWhite : colors::kTextMuted;
    checkedIcon_->setVisible(checked_);
    uncheckedIcon_->setVisible(!checked_);
    // Hovering recolours the unchecked icon and the label; the checked icon keeps its own colours.
    uncheckedIcon_->setColor(color);
    QPalette text = label_->palette();
    text.setColor(QPalette::WindowText, QColor::fromRgba(color));
    label_->setPalette(text);
}
