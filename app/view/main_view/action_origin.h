#pragma once

#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/toast.h"

#include <QPointer>
#include <QString>
#include <QWidget>

// Where an action the user asked for came from. Such an action runs to its end whatever the
// page does meanwhile: its outcome shows over the page while it lives and over whatever page
// the window shows once it is gone. Once the signed-in session it started in has ended
// (sign-out, kick-out, another sign-in), its later steps are dropped without a word.
class ActionOrigin {
public:
    ActionOrigin(MainPageStore& store, QWidget* page);

    MainPageStore& store() const { return *store_; }
    // The page while it lives; null once it is gone.
    QWidget* page() const { return page_.data(); }
    bool sessionEnded() const { return store_->sessionEnded(session_); }
    // What an outcome shows over: the page while it lives, then its window; null once both are gone.
    QWidget* over() const;
    // A toast over `over()`; nothing once the session has ended.
    void toast(const QString& text, NotificationType type, double width) const;

private:
    MainPageStore* store_;
    QPointer<QWidget> page_;
    QPointer<QWidget> window_;
    quint64 session_;
};
