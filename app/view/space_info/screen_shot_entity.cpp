/*
 * Converts between the three media lists a space stores and the shared entries a dialog edits, and
 * passes upload progress on to listeners. load() makes the entries, remove() and setFeatured()
 * move the featured flag between them, and urls() followed by fillMedia() turns them back into
 * lists. The flag travels as a position: urls() puts a featured entry first, and load() marks the
 * first element as featured.
 */
#include "app/view/space_info/screen_shot_entity.h"

namespace space_info {

void ProgressStream::add(double value) {
    // Once closed, late values are dropped, so last() keeps the final value and listeners hear
    // nothing more.
    if (closed_) {
        return;
    }
    last_ = value;
    emit progressed(value);
}

void ProgressStream::close() {
    if (!closed_) {
        closed_ = true;
        emit closed();
    }
}

namespace screen_shots {

namespace {

QString url(const Media& media) { return QString::fromStdString(media.url()); }

} // namespace

ScreenShotList load(const Game& game) {
    ScreenShotList list;
    const int count = game.defaultfeatured_size();
    // Lists are paired by index, so one of another length is ignored as a whole: with 3 default
    // and 2 desktop items, all 3 entries take the default URL as desktopUrl.
    const bool desktop = game.featured_size() == count;
    const bool mobile = game.mobilefeatured_size() == count;
    for (int i = 0; i < count; ++i) {
        const Media& standard = game.defaultfeatured(i);
        auto entry = std::make_shared<ScreenShotEntity>();
        entry->isFeatured = i == 0;
        entry->defaultUrl = url(standard);
        entry->desktopUrl = url(desktop ? game.featured(i) : standard);
        entry->mobileUrl = url(mobile ? game.mobilefeatured(i) : standard);
        list.append(entry);
    }
    return list;
}

ScreenShotUrls urls(const ScreenShotList& list) {
    ScreenShotUrls lists;
    for (const ScreenShotPtr& entry : list) {
        // For entries A, B, C with C featured, each list grows as A, then A B, then C A B.
        if (entry->isFeatured) {
            lists.defaultUrls.prepend(entry->defaultUrl);
            lists.desktopUrls.prepend(entry->desktopUrl);
            lists.mobileUrls.prepend(entry->mobileUrl);
        } else {
            lists.defaultUrls.append(entry->defaultUrl);
            lists.desktopUrls.append(entry->desktopUrl);
            lists.mobileUrls.append(entry->mobileUrl);
        }
    }
    return lists;
}

void fillMedia(google::protobuf::RepeatedPtrField<Media>& media, const QStringList& urls) {
    media.Clear();
    for (const QString& address : urls) {
        Media* item = media.Add();
        item->set_mime("image/jpeg");
        item->set_url(address.toStdString());
    }
}

bool remove(ScreenShotList& list, ScreenShotPtr entry) {
    if (!list.removeOne(entry)) {
        return false;
    }
    if (entry->isFeatured && !list.isEmpty()) {
        list.first()->isFeatured = true;
    }
    return true;
}

void setFeatured(ScreenShotList& list, const ScreenShotPtr& entry) {
    for (const ScreenShotPtr& each : list) {
        // An entry that is not in the list leaves no entry featured.
        each->isFeatured = each == entry;
    }
}

bool anyUploading(const ScreenShotList& list) {
    return std::any_of(list.begin(), list.end(), [](const ScreenShotPtr& entry) { return entry->uploading; });
}

} // namespace screen_shots

} // namespace space_info
