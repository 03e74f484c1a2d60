#pragma once

#include "app/styles/colors.h"
#include "app/widgets/text_limit.h"

#include <QFont>
#include <QMenu>
#include <QPointer>
#include <QRgb>
#include <QWidget>
#include <limits>

class QLabel;

// The editable text of every text box: a line (or block of up to `maxLine` lines) over its hint,
// which shows while the text is empty. Its menu offers Cut, Paste and Select All, never Copy.
// Every edit passes the input formatters; a refused edit leaves the text as it was.
class TextField : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString hintText;
        QFont hintFont;
        QRgb hintColor = colors::kTextHint;
        QFont textFont;
        QRgb textColor = colors::kTextPrimary;
        bool obscure = false;
        bool readOnly = false;
        // A secret: nothing can be cut, copied or dragged out of it, even while shown in clear.
        bool secret = false;
        TextFormatters inputFormatters;
        int maxLine = 1;
    };

    explicit TextField(Options options, QWidget* parent = nullptr);

    QString text() const;
    // Sets the text as the owner gives it, without passing the formatters.
    void setText(const QString& text);
    void clear() { setText(QString()); }

    bool isObscured() const { return options_.obscure; }
    void setObscure(bool obscure);
    bool isReadOnly() const { return options_.readOnly; }
    void setReadOnly(bool readOnly);
    bool isHintShown() const;

    // The part that takes the keyboard focus.
    QWidget* editor() const { return editor_; }
    bool hasEditorFocus() const;
    void requestFocus();

    // The height the field needs for `lines` lines of its text.
    int heightForLines(int lines) const;
    // The lines its text takes (at least one) when wrapped at `width`, as its editor wraps it,
    // counted no further than `limit`: a box that is full needs no more of a long text laid out.
    int linesAtWidth(int width, int limit = std::numeric_limits<int>::max()) const;

    // The actions the selection menu offers, in order (object names "cut", "paste", "selectAll"),
    // owned by `owner`.
    QList<QAction*> menuActions(QObject* owner);
    // The selection menu while it is open, else null.
    QMenu* menu() const { return menu_; }

signals:
    void textChanged(const QString& text);
    void focusChanged(bool focused);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onEdited();
    void placeChildren();

    Options options_;
    QWidget* editor_ = nullptr;
    QLabel* hint_ = nullptr;
    QPointer<QMenu> menu_;
    QString accepted_;
};
