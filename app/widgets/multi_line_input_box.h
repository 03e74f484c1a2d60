#pragma once

#include "app/widgets/text_field.h"

#include <QWidget>

class QLabel;
class MouseEventListener;

// A framed text box with a counter of its allowed length and a clear icon (while it has text
// and focus). The maximum length only drives the counter; formatters enforce a limit. A click
// anywhere in the box gives the field the focus; the box changes the text only when cleared.
class CountedInputBox : public QWidget {
    Q_OBJECT

public:
    TextField* field() const { return field_; }
    QString text() const { return field_->text(); }
    bool hasText() const { return hasText_; }
    QLabel* counter() const { return counter_; }
    // The clear icon, or null while it is hidden.
    QWidget* clearIcon() const;
    QRect textArea() const { return textArea_; }
    // Widens or narrows the box, keeping its text, focus and height.
    void setBoxWidth(int width);

    virtual QRgb calculateBorderColor() const = 0;

protected:
    struct Layout {
        QSize size;
        qreal radius;
        int topInset;
        int maxLines;
    };

    CountedInputBox(const Layout& layout, TextField::Options options, const QString& initialText,
                    int maxLength, QWidget* parent);

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void placeTextArea();
    void refresh();

    Layout layout_;
    int maxLength_;
    TextField* field_;
    QLabel* counter_;
    MouseEventListener* clear_;
    QRect textArea_;
    bool hasText_ = false;
};

// One line, 48 high, with a red border while `checkError` is set.
class SingleLineInputBox : public CountedInputBox {
    Q_OBJECT

public:
    SingleLineInputBox(const QString& initialText, TextFormatters inputFormatters, int maxLength, int width,
                       bool checkError = false, QWidget* parent = nullptr);

    void setCheckError(bool checkError);
    QRgb calculateBorderColor() const override;

private:
    bool checkError_;
};

// Several lines with an optional hint; its border shows focus only.
class MultiLineInputBox : public CountedInputBox {
    Q_OBJECT

public:
    MultiLineInputBox(const QString& initialText, int height, int maxLength, int maxLines, int width,
                      const QString& hintText = {}, TextFormatters inputFormatters = {},
                      QWidget* parent = nullptr);

    QRgb calculateBorderColor() const override;
};
