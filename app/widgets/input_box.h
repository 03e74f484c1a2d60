#pragma once

#include "app/widgets/text_field.h"

#include <QWidget>

class MouseEventListener;
class ColoredIcon;

// The rounded boxes of the sign-in screen: a text field inset in a box whose border shows
// focus (and, for the e-mail box, an error), with an icon at its right end while it has text.
// A click anywhere in the box gives its field the focus.
class SignInBox : public QWidget {
    Q_OBJECT

public:
    TextField* field() const { return field_; }
    QString text() const { return field_->text(); }
    bool hasText() const { return hasText_; }
    void setReadOnly(bool readOnly) { field_->setReadOnly(readOnly); }

    // The icon at the right end, or null while it is hidden.
    QWidget* icon() const;

    virtual QRgb calculateBorderColor() const = 0;

signals:
    void textChanged(const QString& text);

protected:
    SignInBox(QSize size, TextField::Options options, QWidget* parent);

    // Whether the icon shows, and which one, for the present state.
    virtual bool showsIcon() const = 0;
    virtual void refreshIcon() {}
    void refresh();

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

    MouseEventListener* iconButton_ = nullptr;
    ColoredIcon* iconPicture_ = nullptr;

private:
    TextField* field_;
    bool hasText_ = false;
};

// The e-mail box: red border while the error flag is set; a clear icon while it has text and
// focus, which empties the text and keeps the focus in the box.
class InputBox : public SignInBox {
    Q_OBJECT

public:
    InputBox(QSize size, const QString& hintText, bool readOnly, bool error, QWidget* parent = nullptr);

    void setError(bool error);
    QRgb calculateBorderColor() const override;

protected:
    bool showsIcon() const override;

private:
    bool error_;
};

// The password box: bullets until the eye icon (shown while it has text) switches to plain text
// and back. Nothing can be cut, copied or dragged out of it.
class PasswordInputBox : public SignInBox {
    Q_OBJECT

public:
    PasswordInputBox(QSize size, const QString& hintText, bool readOnly, QWidget* parent = nullptr);

    bool isObscured() const { return field()->isObscured(); }
    QRgb calculateBorderColor() const override;

protected:
    bool showsIcon() const override;
    void refreshIcon() override;
};
