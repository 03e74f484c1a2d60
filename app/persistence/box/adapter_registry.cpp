/*
 * Keeps one adapter per record type in an array indexed by type id, where a slot without a reader
 * counts as free.
 */
#include "app/persistence/box/adapter_registry.h"

#include "app/persistence/box/box_error.h"

namespace box {

void AdapterRegistry::add(RecordAdapter adapter) {
    // A std::uint8_t reaches 255 but the array ends at 223, and an adapter without a reader would
    // look like a free slot.
    if (adapter.typeId > kMaxTypeId || !adapter.read) {
        throw BoxError(QStringLiteral("Record type ids go from 0 to %1 and need a reader; got %2.")
                           .arg(kMaxTypeId)
                           .arg(adapter.typeId));
    }
    if (contains(adapter.typeId)) {
        throw BoxError(
            QStringLiteral("An adapter for record type %1 is registered already.").arg(adapter.typeId));
    }
    adapters_[adapter.typeId] = std::move(adapter);
}

bool AdapterRegistry::contains(std::uint8_t typeId) const { return find(typeId) != nullptr; }

// The pointer leads into the registry's own array, so it must not outlive the registry.
const RecordAdapter* AdapterRegistry::find(std::uint8_t typeId) const {
    if (typeId > kMaxTypeId || !adapters_[typeId].read) {
        return nullptr;
    }
    return &adapters_[typeId];
}

} // namespace box
