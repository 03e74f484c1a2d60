#pragma once

#include "app/persistence/box/record.h"

#include <optional>

// The image cache's index in the shared box "cached-image": which local file holds the picture
// of an address. Keyed by the address.
class CachedImageBox final : public box::Record {
public:
    static constexpr std::uint8_t kTypeId = 8;
    static QString boxName() { return QStringLiteral("cached-image"); }

    QString url;
    QString path;

    std::uint8_t typeId() const override { return kTypeId; }
    box::RecordFields fields() const override;
    static CachedImageBox read(const box::FieldReader& fields);

    // Each fails with box::BoxNotFoundError while the box is not open. Addresses over 255
    // bytes in UTF-8 cannot be keys: set refuses them with box::BoxError, get finds nothing.
    static std::optional<QString> get(const QString& address);
    static void set(const QString& address, const QString& file);
    static void remove(const QString& address);
};
