/*
 * Names the main screen's pages as text and keeps the page history as a stack, its newest entry at
 * the back of a deque.
 */
#include "app/model/page_data.h"

#include "app/utils/logger.h"

QString toString(PageEnum value) {
    // There is no default, so compilers can warn about a new enumerator without a case; a value
    // outside the enum ends in the fallback below.
    switch (value) {
    case PageEnum::mySpace: return QStringLiteral("PageEnum.mySpace");
    case PageEnum::template_: return QStringLiteral("PageEnum.template");
    case PageEnum::play: return QStringLiteral("PageEnum.play");
    case PageEnum::gameDetail: return QStringLiteral("PageEnum.gameDetail");
    case PageEnum::shareGame: return QStringLiteral("PageEnum.shareGame");
    case PageEnum::space: return QStringLiteral("PageEnum.space");
    case PageEnum::profile: return QStringLiteral("PageEnum.profile");
    case PageEnum::otherProfile: return QStringLiteral("PageEnum.otherProfile");
    case PageEnum::tutorial: return QStringLiteral("PageEnum.tutorial");
    }
    return QStringLiteral("PageEnum.unknown");
}

void Stack::push(PageDataPtr data) { entries_.push_back(std::move(data)); }

PageDataPtr Stack::pop() {
    if (entries_.empty()) {
        logger::log(QStringLiteral("Page history: pop on an empty history ignored"), LogLevel::warning);
        return nullptr;
    }
    // Moved out first, since pop_back destroys the element and returns nothing.
    PageDataPtr top = std::move(entries_.back());
    entries_.pop_back();
    return top;
}
