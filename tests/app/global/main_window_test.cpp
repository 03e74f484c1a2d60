/*
 * Checks that the main window replaces its screen when the store's current value changes, keeps it
 * when the same value is written, and fits it to the window.
 */
#include "app/view/main_window.h"

#include <QPointer>
#include <gtest/gtest.h>

TEST(MainWindow, ShowsTheScreenThatCurrentNamesAndCreatesItFresh) {
    GlobalStore store;
    MainWindow root(store);
    root.resize(600, 500);
    root.show();
    ASSERT_NE(root.screen(), nullptr);
    EXPECT_EQ(root.screen()->objectName(), "LoadingView");
    EXPECT_EQ(root.screen()->geometry(), root.rect());

    const struct {
        Current current;
        const char* screen;
    } cases[] = {{Current::account, "LoginView"},
                 {Current::update, "UpdatingView"},
                 {Current::main, "MainView"},
                 {Current::loading, "LoadingView"}};
    for (const auto& c : cases) {
        // A QPointer turns null when its widget is deleted, where a plain pointer would be left
        // dangling.
        const QPointer<QWidget> before = root.screen();
        // No event loop runs before the checks, so the old screen must be deleted by the time this
        // call returns.
        store.switchTo(c.current);
        EXPECT_EQ(root.screen()->objectName(), c.screen);
        EXPECT_TRUE(root.screen()->isVisible());
        EXPECT_TRUE(before.isNull()) << "the previous screen is disposed";
    }
}

TEST(MainWindow, WritingTheShownValueKeepsTheScreen) {
    GlobalStore store;
    MainWindow root(store);
    store.switchTo(Current::account);
    QWidget* shown = root.screen();
    // Written directly, because switchTo notifies even when the value is equal.
    store.current.set(Current::account);
    EXPECT_EQ(root.screen(), shown);
}

TEST(MainWindow, ScreensFollowTheRootSize) {
    GlobalStore store;
    MainWindow root(store);
    root.resize(1160, 760);
    root.show();
    EXPECT_EQ(root.screen()->size(), QSize(1160, 760));
}
