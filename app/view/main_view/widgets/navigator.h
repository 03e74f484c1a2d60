#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

// The layer above every screen: dialogs, toasts and pop-ups are children of it, shown over the
// screen it holds, so the whole window is one widget tree (and one screenshot shows it all).
class Navigator : public QWidget {
    Q_OBJECT

public:
    explicit Navigator(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }

    // Shows `entry` above everything inserted before; the navigator owns it from now on.
    // Entries lay themselves out through placeEntry when the navigator resizes; by default an
    // entry covers the whole navigator.
    void insert(QWidget* entry);
    // Entries now shown, bottom first.
    QList<QWidget*> entries() const;

    // The navigator that holds `context`; null when there is none above it.
    static Navigator* of(const QWidget* context);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void placeEntry(QWidget* entry) const;

    QPointer<QWidget> content_;
};

// An overlay entry that places itself: `place` gets the navigator's size and returns the
// entry's geometry.
class PlacedEntry : public QWidget {
    Q_OBJECT

public:
    using Placement = std::function<QRect(QSize navigatorSize)>;

    explicit PlacedEntry(Placement place, QWidget* parent = nullptr);
    QRect placeIn(QSize navigatorSize) const { return place_(navigatorSize); }

private:
    Placement place_;
};

// A dialog route: a barrier over the whole window that takes every click without closing the
// dialog, with the dialog's panel centred on it. While it is the top route it also holds the
// keyboard: it takes the focus when shown, Tab cycles inside it, and focus that would move to
// the screen below comes back. Hidden, it gives the focus back to where it was.
class DialogRoute : public QWidget {
    Q_OBJECT

public:
    DialogRoute(QWidget* panel, QColor barrier);
    ~DialogRoute() override;

    QWidget* panel() const { return panel_; }

    // Closes the route that holds `insideDialog` (at once: it is hidden now and deleted from
    // the event loop). Nothing happens outside any route.
    static void pop(QWidget* insideDialog);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    bool isTopRoute() const;
    void keepFocus(QWidget* now);

    QWidget* panel_;
    QColor barrier_;
    QPointer<QWidget> focusBefore_;
    QPointer<QWidget> focusInside_;
    QMetaObject::Connection focusWatch_;
};

// Pushes a dialog route with `panel` over the navigator that holds `context` (the global one
// when `context` is null). Returns the route, or null when there is no navigator (the panel is
// then deleted and the failure logged).
DialogRoute* showDialog(const QWidget* context, QWidget* panel, QColor barrier = Qt::transparent);

namespace app {

// The root navigator of the application, made by the start-up around the root view; code that
// is no part of a screen shows its dialogs there. Null before the start-up made it.
Navigator* globalNavigatorKey();
void setGlobalNavigator(Navigator* navigator);

} // namespace app
