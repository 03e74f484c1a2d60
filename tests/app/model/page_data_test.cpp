/*
 * Checks the record that describes a page and the stack that keeps such records. The stack holds
 * shared pointers, so the tests compare pointers to show that the very entry pushed comes back,
 * last one first. The other tests pin the record's defaults and the text form of the page names.
 */
#include "app/model/page_data.h"

#include <gtest/gtest.h>

namespace {

PageDataPtr entry(PageEnum page) {
    auto data = std::make_shared<PageData>();
    data->page = page;
    return data;
}

TEST(PageDataTest, DefaultsDescribeAnOnlineEmptyUserAndNoSpace) {
    const PageData data;
    EXPECT_EQ(data.userStateType, Wemble::UserStateTypeOnline);
    EXPECT_TRUE(data.gameId.isEmpty());
    EXPECT_TRUE(data.status.isEmpty());
    // A fresh record already owns a user, so its fields can be read without a null check.
    ASSERT_NE(data.user, nullptr);
    EXPECT_TRUE(data.user->id().empty());
}

// The enumerator template_ needs its underscore because template is a C++ keyword; the text form
// drops it.
TEST(PageDataTest, TextFormNamesEachPage) {
    const std::pair<PageEnum, const char*> cases[] = {
        {PageEnum::mySpace, "PageEnum.mySpace"},     {PageEnum::template_, "PageEnum.template"},
        {PageEnum::play, "PageEnum.play"},           {PageEnum::gameDetail, "PageEnum.gameDetail"},
        {PageEnum::shareGame, "PageEnum.shareGame"}, {PageEnum::space, "PageEnum.space"},
        {PageEnum::profile, "PageEnum.profile"},     {PageEnum::otherProfile, "PageEnum.otherProfile"},
        {PageEnum::tutorial, "PageEnum.tutorial"},
    };
    for (const auto& [page, text] : cases) {
        EXPECT_EQ(toString(page), QString::fromLatin1(text));
    }
}

TEST(StackTest, PopsInReverseOrderReturningTheSameEntries) {
    Stack stack;
    const PageDataPtr a = entry(PageEnum::gameDetail);
    const PageDataPtr b = entry(PageEnum::profile);
    const PageDataPtr c = entry(PageEnum::space);
    stack.push(a);
    stack.push(b);
    stack.push(c);
    EXPECT_EQ(stack.length(), 3);
    EXPECT_EQ(stack.pop(), c);
    EXPECT_EQ(stack.length(), 2);
    EXPECT_EQ(stack.pop(), b);
    EXPECT_EQ(stack.pop(), a);
    EXPECT_EQ(stack.length(), 0);
    EXPECT_TRUE(stack.isEmpty());
}

// Popping an empty stack gives a null pointer, which callers have to expect. Clearing twice is
// allowed, and the stack takes new entries afterwards.
TEST(StackTest, PopOnEmptyIsHarmlessAndClearEmpties) {
    Stack stack;
    EXPECT_EQ(stack.pop(), nullptr);
    stack.clear();
    EXPECT_TRUE(stack.isEmpty());
    stack.push(entry(PageEnum::play));
    stack.push(entry(PageEnum::play));
    stack.clear();
    EXPECT_TRUE(stack.isEmpty());
    EXPECT_EQ(stack.pop(), nullptr);
    stack.push(entry(PageEnum::tutorial));
    EXPECT_EQ(stack.length(), 1);
}

} // namespace
