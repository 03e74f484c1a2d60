#pragma once

#include "app/persistence/box/adapter_registry.h"
#include "app/persistence/box/box.h"

#include <QString>
#include <map>
#include <memory>

namespace box {

// The record types known to a process and the boxes it has open, found by (lower-cased) name.
class BoxStore {
public:
    BoxStore();

    // Throws BoxError when the type id is taken or out of range.
    void registerAdapter(RecordAdapter adapter);
    bool isAdapterRegistered(std::uint8_t typeId) const;

    // Opens the box in folder, or returns it when it is open there already. A box of the same
    // name open in another folder is refused with BoxError.
    std::shared_ptr<Box> openBox(const QString& name, const QString& folder);
    // The open box of that name in folder; null when none is open, BoxError when it is open in
    // another folder.
    std::shared_ptr<Box> openBoxIn(const QString& name, const QString& folder) const;
    // A copy of the registered types, for opening a box on another thread while this store may
    // register more. Boxes opened between two registrations share one copy.
    std::shared_ptr<const AdapterRegistry> registrySnapshot() const;
    // Makes a box opened elsewhere (with a snapshot) one of this store's open boxes.
    void adopt(const std::shared_ptr<Box>& box);
    // Throws BoxNotFoundError when no box of that name is open.
    std::shared_ptr<Box> box(const QString& name) const;
    bool isBoxOpen(const QString& name) const;

private:
    std::shared_ptr<Box> openBoxNamed(const QString& normalizedName) const;

    std::shared_ptr<AdapterRegistry> registry_;
    mutable std::shared_ptr<const AdapterRegistry> snapshot_;
    std::map<QString, std::shared_ptr<Box>> boxes_;
};

} // namespace box
