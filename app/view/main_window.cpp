/*
 * Keeps one child screen in step with the store's current value: an observer reads the value and
 * hands it to showScreen, which deletes the old screen and asks the factory for a new one.
 */
#include "app/view/main_window.h"

#include "app/styles/colors.h"

#include <QPalette>
#include <QVBoxLayout>

MainWindow::MainWindow(GlobalStore& store, ScreenFactory makeScreen, QWidget* parent)
    : QWidget(parent), factory_(std::move(makeScreen)) {
    setObjectName(QStringLiteral("MainWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    observable::observe(
        this, [&store] { return store.current.get(); }, [this](Current current) { showScreen(current); },
        QStringLiteral("MainWindow"));
}

QWidget* MainWindow::placeholderScreen(Current current) {
    static const char* const names[] = {"LoadingView", "LoginView", "MainView", "UpdatingView"};
    auto* page = new QWidget;
    // The enum's value is the index into the names, so both must keep the same order.
    page->setObjectName(QLatin1String(names[static_cast<int>(current)]));
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(colors::kBackground));
    page->setPalette(palette);
    return page;
}

void MainWindow::showScreen(Current current) {
    // A screen deleted from elsewhere leaves shown_ null, and the same value then builds it again.
    if (shownFor_ == current && shown_) {
        return;
    }
    delete shown_;
    shown_ = factory_(current);
    shownFor_ = current;
    layout()->addWidget(shown_);
    shown_->show();
}
