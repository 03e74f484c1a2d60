#pragma once

#include "platform/engine/engine_export.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace engine {

// The engine's assets folder, read by key ("assets/cacert.pem", "./assets/images/logo.png").
// A key is a relative path of '/'-separated names; keys that are absolute, name "..", or lead
// out of the folder through a link are refused.
class ZORVAN_ENGINE_EXPORT AssetBundle {
public:
    explicit AssetBundle(const QString& folder);

    const QString& folder() const { return folder_; }

    // The absolute path of the asset's file; none when the key is refused or no such file exists.
    std::optional<QString> filePath(const QString& key) const;

    // The asset's bytes; none when the key is refused or the file cannot be read.
    std::optional<QByteArray> read(const QString& key) const;

private:
    QString folder_;
};

} // namespace engine
