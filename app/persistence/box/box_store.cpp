/*
 * Keeps the record adapters of a process and the boxes it has opened. Opening first looks in the
 * map by normalized name, passing over closed boxes, and opens the box from its folder when that
 * finds nothing; adopt then enters it. Registering an adapter changes the registry the boxes
 * opened here share, while snapshots are separate copies.
 */
#include "app/persistence/box/box_store.h"

#include "app/persistence/box/box_error.h"

#include <QDir>

namespace box {

BoxStore::BoxStore() : registry_(std::make_shared<AdapterRegistry>()) {}

void BoxStore::registerAdapter(RecordAdapter adapter) {
    registry_->add(std::move(adapter));
    // Snapshots already handed out live on with their holders, without the new type; the next
    // request copies anew.
    snapshot_.reset();
}

bool BoxStore::isAdapterRegistered(std::uint8_t typeId) const { return registry_->contains(typeId); }

std::shared_ptr<Box> BoxStore::openBoxNamed(const QString& normalizedName) const {
    const auto found = boxes_.find(normalizedName);
    // A box that was closed stays in the map but counts as not open.
    if (found == boxes_.end() || !found->second->isOpen()) {
        return nullptr;
    }
    return found->second;
}

std::shared_ptr<Box> BoxStore::openBoxIn(const QString& name, const QString& folder) const {
    const QString normalized = Box::normalizedName(name);
    std::shared_ptr<Box> open = openBoxNamed(normalized);
    // The path is made absolute and cleaned first, so that "data/../data" compares like "data".
    if (open && open->folder() != QDir::cleanPath(QDir(folder).absolutePath())) {
        throw BoxError(
            QStringLiteral("The box \"%1\" is open in another folder: %2").arg(normalized, open->folder()));
    }
    return open;
}

std::shared_ptr<Box> BoxStore::openBox(const QString& name, const QString& folder) {
    if (std::shared_ptr<Box> open = openBoxIn(name, folder)) {
        return open;
    }
    std::shared_ptr<Box> opened = Box::open(folder, name, registry_);
    adopt(opened);
    return opened;
}

std::shared_ptr<const AdapterRegistry> BoxStore::registrySnapshot() const {
    // Each box keeps its registry; a copy per box would cost every small box a few kilobytes.
    if (!snapshot_) {
        snapshot_ = std::make_shared<const AdapterRegistry>(*registry_);
    }
    return snapshot_;
}

// Replaces the entry of that name, which is how a closed box leaves the map.
void BoxStore::adopt(const std::shared_ptr<Box>& box) { boxes_[box->name()] = box; }

std::shared_ptr<Box> BoxStore::box(const QString& name) const {
    const QString normalized = name.toLower();
    if (std::shared_ptr<Box> open = openBoxNamed(normalized)) {
        return open;
    }
    throw BoxNotFoundError(QStringLiteral("Box not found: \"%1\" is not open.").arg(normalized));
}

bool BoxStore::isBoxOpen(const QString& name) const { return openBoxNamed(name.toLower()) != nullptr; }

} // namespace box
