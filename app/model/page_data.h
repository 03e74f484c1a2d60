#pragma once

#include "app/kestrane/proto/gateway.pb.h"
#include "app/wemble/proto/relationship.pb.h"

#include <QString>
#include <deque>
#include <memory>

// The pages of the main screen (`template_`: "template" is a keyword).
enum class PageEnum {
    mySpace,
    template_,
    play,
    gameDetail,
    shareGame,
    space,
    profile,
    otherProfile,
    tutorial
};

// "PageEnum." followed by the value's name.
QString toString(PageEnum value);

// One entry of the main page's history: built by the caller, never changed afterwards.
struct PageData {
    PageEnum page = PageEnum::mySpace;
    Wemble::UserStateType userStateType = Wemble::UserStateTypeOnline;
    // The space the page shows and its status ("DRAFT", "PUBLISHED"); empty when none.
    QString gameId;
    QString status;
    // The user the page shows, an empty user when none. Shared: the own profile's entry is the
    // signed-in user's record itself, so edits written there show on the page.
    std::shared_ptr<User> user = std::make_shared<User>();
};

using PageDataPtr = std::shared_ptr<const PageData>;

// Last in, first out. Entries are shared, so going back returns the very entry pushed.
class Stack {
public:
    void push(PageDataPtr data);
    // The top entry, removed; null (and logged) on an empty stack.
    PageDataPtr pop();
    bool isEmpty() const { return entries_.empty(); }
    int length() const { return static_cast<int>(entries_.size()); }
    void clear() { entries_.clear(); }

private:
    std::deque<PageDataPtr> entries_;
};
