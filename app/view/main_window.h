#pragma once

#include "app/global/store/global_store.h"

#include <QPointer>
#include <QWidget>
#include <functional>

// The root view: shows the one top-level screen that GlobalStore::current names. A newly
// selected screen is created fresh; writing the value already shown keeps the screen.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    using ScreenFactory = std::function<QWidget*(Current)>;

    explicit MainWindow(GlobalStore& store, ScreenFactory makeScreen = placeholderScreen,
                        QWidget* parent = nullptr);

    QWidget* screen() const { return shown_; }

    // The screens of the four top-level states are not built yet: each shows an empty page
    // named after its screen ("LoadingView", "LoginView", "UpdatingView", "MainView").
    static QWidget* placeholderScreen(Current current);

private:
    void showScreen(Current current);

    ScreenFactory factory_;
    QPointer<QWidget> shown_;
    std::optional<Current> shownFor_;
};
