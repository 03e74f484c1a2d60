#pragma once

#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/toast.h"

#include <QPointer>
#include <QString>
#include <QWidget>

// Where an action the user asked for came from: the page that shows it, not the card or control
// it was asked on (a resize rebuilds a page's cards while the page stays). Such an action runs
// to its end whatever the page does meanwhile: its outcome shows on the page while the page is
// shown and over whatever page the window shows once it is not. Once the signed-in session it
// started in has ended (sign-out, kick-out, another sign-in), its later steps are dropped without
// a word.
class ActionOrigin {
public:
    ActionOrigin(MainPageStore& store, QWidget* page);

    MainPageStore& store() const { return *store_; }
    // The page while it is shown; null once it is gone or hidden for another page.
    QWidget* page() const;
    bool sessionEnded() const { return store_->sessionEnded(session_); }
    // What an outcome shows over: the page while it is shown, then its window; null once both are
    // gone.
    QWidget* over() const;
    // A toast over `over()`; nothing once the session has ended.
    void toast(const QString& text, NotificationType type, double width) const;

private:
    MainPageStore* store_;
    QPointer<QWidget> page_;
    QPointer<QWidget> window_;
    quint64 session_;
};

// The page of type Page that holds `widget`, or the widget itself when no such page does.
template <class Page>
QWidget* enclosingPage(QWidget* widget) {
    for (QWidget* ancestor = widget; ancestor != nullptr; ancestor = ancestor->parentWidget()) {
        if (auto* page = qobject_cast<Page*>(ancestor)) {
            return page;
        }
    }
    return widget;
}
