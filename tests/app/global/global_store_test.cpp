/*
 * Checks the store's starting values, how observers hear of a switch, and its text form. The last
 * test works on the store shared by the whole process and on the helper that resets it; the other
 * store tests make their own.
 */
#include "app/global/store/global_store.h"
#include "tests/support/global_stores.h"

#include <QObject>
#include <gtest/gtest.h>

TEST(GlobalStore, StartsOnLoadingWithNobodySignedIn) {
    GlobalStore store;
    EXPECT_EQ(store.current.get(), Current::loading);
    // With nobody signed in there is still a user object, with an empty id, and not a null
    // pointer.
    EXPECT_EQ(store.currentUser.get()->id(), "");
    EXPECT_FALSE(store.accessToken.get().has_value());
    EXPECT_EQ(store.locale.name(), "en_US");
    EXPECT_EQ(store.updateFilesManager.get(), nullptr);
}

TEST(GlobalStore, SwitchToNotifiesOnceAfterTheActionAlsoForAnEqualValue) {
    GlobalStore store;
    QObject owner;
    QList<Current> seen;
    // The observer also runs once when it is set up, which accounts for the first entry, loading;
    // the two switches add the other two.
    observable::observe(&owner, [&] { seen.append(store.current.get()); });
    store.switchTo(Current::account);
    store.switchTo(Current::account);
    EXPECT_EQ(seen, QList<Current>({Current::loading, Current::account, Current::account}));
}

TEST(GlobalStore, TextFormNamesFieldsButNeverTheToken) {
    GlobalStore store;
    auto user = std::make_shared<User>();
    user->set_id("u1");
    user->set_username("ann");
    store.currentUser.set(user);
    store.accessToken.set(QString("secret-token-value"));
    store.switchTo(Current::main);
    const QString text = store.toString();
    EXPECT_TRUE(text.contains("current: Current.main"));
    EXPECT_TRUE(text.contains("u1"));
    EXPECT_TRUE(text.contains("updateFilesManager: none"));
    EXPECT_FALSE(text.contains("secret-token-value"));
}

TEST(Current, TextForms) {
    EXPECT_EQ(toString(Current::loading), "Current.loading");
    EXPECT_EQ(toString(Current::account), "Current.account");
    EXPECT_EQ(toString(Current::main), "Current.main");
    EXPECT_EQ(toString(Current::update), "Current.update");
}

TEST(GlobalStore, TheResetForTestsLeavesTheProcessStoreAsAFreshOne) {
    GlobalStore& store = app::globalStore();
    auto user = std::make_shared<User>();
    user->set_id("u1");
    store.currentUser.set(user);
    store.accessToken.set(QStringLiteral("token"));
    store.switchTo(Current::main);
    // The store outlives this test, so values left in it would reach the tests that run later in
    // the same process.
    global_stores::resetAll();
    const GlobalStore fresh;
    EXPECT_EQ(store.toString(), fresh.toString());
    // The text form leaves the token out, so equal texts say nothing about it and it needs a check
    // of its own.
    EXPECT_FALSE(store.accessToken.get().has_value());
}
