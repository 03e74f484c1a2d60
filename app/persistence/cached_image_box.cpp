/*
 * Maps the address of a picture to a local file path. Each call looks the box up in the store
 * again, set puts a whole new record, and get hands back only its path.
 */
#include "app/persistence/cached_image_box.h"

#include "app/persistence/box_database.h"
#include "app/persistence/record_access.h"

namespace {

std::shared_ptr<box::Box> cachedImages() { return box_database::store().box(CachedImageBox::boxName()); }

} // namespace

// These numbers identify the stored fields, so read has to take each one back under the same
// number and as the same type.
box::RecordFields CachedImageBox::fields() const { return {{0, url}, {1, path}}; }

CachedImageBox CachedImageBox::read(const box::FieldReader& fields) {
    CachedImageBox image;
    image.url = fields.text(0);
    image.path = fields.text(1);
    return image;
}

std::optional<QString> CachedImageBox::get(const QString& address) {
    const auto image = record_access::find<CachedImageBox>(*cachedImages(), address);
    return image ? std::optional(image->path) : std::nullopt;
}

void CachedImageBox::set(const QString& address, const QString& file) {
    auto image = std::make_shared<CachedImageBox>();
    image->url = address;
    image->path = file;
    cachedImages()->put(address, image);
}

void CachedImageBox::remove(const QString& address) { cachedImages()->deleteKey(address); }
