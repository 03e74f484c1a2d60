#include "app/view/main_view/widgets/navigator.h"

#include "app/utils/logger.h"

#include <QApplication>
#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

Navigator::Navigator(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    setObjectName(QStringLiteral("Navigator"));
    if (content_ != nullptr) {
        content_->setParent(this);
        content_->setGeometry(rect());
        content_->show();
    }
}

void Navigator::insert(QWidget* entry) {
    entry->setParent(this);
    placeEntry(entry);
    entry->raise();
    entry->show();
}

QList<QWidget*> Navigator::entries() const {
    QList<QWidget*> shown;
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget != nullptr && widget != content_ && !widget->isHidden()) {
            shown.append(widget);
        }
    }
    return shown;
}

Navigator* Navigator::of(const QWidget* context) {
    for (const QWidget* widget = context; widget != nullptr; widget = widget->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(const_cast<QWidget*>(widget))) {
            return navigator;
        }
    }
    return nullptr;
}

void Navigator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (content_ != nullptr) {
        content_->setGeometry(rect());
    }
    for (QWidget* entry : entries()) {
        placeEntry(entry);
    }
}

void Navigator::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    // A replaced content widget that goes away leaves the navigator without content.
    if (event->removed() && event->child() == content_) {
        content_ = nullptr;
    }
}

void Navigator::placeEntry(QWidget* entry) const {
    if (auto* placed = qobject_cast<PlacedEntry*>(entry)) {
        entry->setGeometry(placed->placeIn(size()));
    } else {
        entry->setGeometry(rect());
    }
}

PlacedEntry::PlacedEntry(Placement place, QWidget* parent) : QWidget(parent), place_(std::move(place)) {}

DialogRoute::DialogRoute(QWidget* panel, QColor barrier) : panel_(panel), barrier_(barrier) {
    setObjectName(QStringLiteral("DialogRoute"));
    // The route takes the focus when it shows and by Tab, not by a click: a click on the dialog
    // outside its fields (a tile that opens the file chooser, the panel) leaves the keys where the
    // user was typing.
    setFocusPolicy(Qt::TabFocus);
    panel_->setParent(this);
    panel_->show();
    focusWatch_ =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { keepFocus(now); });
}

// The focus moves while the widget part of a route is taken apart, when it is a route no more.
DialogRoute::~DialogRoute() { disconnect(focusWatch_); }

bool DialogRoute::isTopRoute() const {
    const Navigator* navigator = Navigator::of(parentWidget());
    if (navigator == nullptr || !isVisible()) {
        return false;
    }
    const QList<QWidget*> entries = navigator->entries();
    for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry) {
        if (qobject_cast<DialogRoute*>(*entry) != nullptr) {
            return *entry == this;
        }
    }
    return false;
}

void DialogRoute::keepFocus(QWidget* now) {
    if (now == nullptr || now->window() != window() || !isTopRoute()) {
        return;
    }
    if (now == this || isAncestorOf(now)) {
        focusInside_ = now;
        return;
    }
    // Entries above the route (a pop-up of the dialog) may hold the focus; the screen below may not.
    const Navigator* navigator = Navigator::of(parentWidget());
    const QList<QWidget*> entries = navigator->entries();
    for (qsizetype i = entries.indexOf(const_cast<DialogRoute*>(this)) + 1; i < entries.size(); ++i) {
        if (entries[i]->isAncestorOf(now)) {
            return;
        }
    }
    QWidget* back =
        focusInside_ && isAncestorOf(focusInside_) && focusInside_->isVisible() ? focusInside_.data() : this;
    back->setFocus(Qt::OtherFocusReason);
}

void DialogRoute::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr && (focused == this || isAncestorOf(focused))) {
        return;
    }
    if (focused != nullptr && focused->window() == window()) {
        focusBefore_ = focused;
    }
    setFocus(Qt::OtherFocusReason);
}

void DialogRoute::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    QWidget* focused = QApplication::focusWidget();
    const bool heldFocus = focused == nullptr || focused == this || isAncestorOf(focused);
    // Only when no other route took over in the meantime.
    if (heldFocus && focusBefore_ && focusBefore_->isVisible()) {
        focusBefore_->setFocus(Qt::OtherFocusReason);
    }
}

bool DialogRoute::focusNextPrevChild(bool next) {
    // Hiding moves the focus on through here: then it leaves the route as usual.
    if (!isVisible()) {
        return QWidget::focusNextPrevChild(next);
    }
    QList<QWidget*> chain;
    for (QWidget* widget = nextInFocusChain(); widget != this; widget = widget->nextInFocusChain()) {
        if (isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() &&
            widget->isEnabled()) {
            chain.append(widget);
        }
    }
    if (chain.isEmpty()) {
        setFocus(Qt::TabFocusReason);
        return true;
    }
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype count = chain.size();
    const qsizetype target = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    chain[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void DialogRoute::pop(QWidget* insideDialog) {
    for (QWidget* widget = insideDialog; widget != nullptr; widget = widget->parentWidget()) {
        if (auto* route = qobject_cast<DialogRoute*>(widget)) {
            route->hide();
            route->deleteLater();
            return;
        }
    }
}

void DialogRoute::paintEvent(QPaintEvent*) {
    if (barrier_.alpha() != 0) {
        QPainter(this).fillRect(rect(), barrier_);
    }
}

void DialogRoute::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize panelSize = panel_->size();
    panel_->move((width() - panelSize.width()) / 2, (height() - panelSize.height()) / 2);
}

// The barrier takes the pointer so the screen below gets none of it; it never closes the route.
void DialogRoute::mousePressEvent(QMouseEvent* event) { event->accept(); }
void DialogRoute::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void DialogRoute::wheelEvent(QWheelEvent* event) { event->accept(); }
// Keys the dialog's own controls leave unused end here, never in the screen below.
void DialogRoute::keyPressEvent(QKeyEvent* event) { event->accept(); }
void DialogRoute::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

DialogRoute* showDialog(const QWidget* context, QWidget* panel, QColor barrier) {
    Navigator* navigator = context != nullptr ? Navigator::of(context) : app::globalNavigatorKey();
    if (navigator == nullptr) {
        navigator = app::globalNavigatorKey();
    }
    if (navigator == nullptr) {
        logger::log(QStringLiteral("No navigator to show the dialog ") + panel->objectName() + " in",
                    LogLevel::error);
        delete panel;
        return nullptr;
    }
    auto* route = new DialogRoute(panel, barrier);
    navigator->insert(route);
    return route;
}

namespace app {
namespace {
QPointer<Navigator>& globalNavigator() {
    static QPointer<Navigator> navigator;
    return navigator;
}
} // namespace

Navigator* globalNavigatorKey() { return globalNavigator(); }

void setGlobalNavigator(Navigator* navigator) { globalNavigator() = navigator; }

} // namespace app
