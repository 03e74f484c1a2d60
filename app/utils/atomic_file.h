#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace atomic_file {

// Replaces `target` with `content` so that a crash leaves either the old or the new file:
// a temporary file in the same folder is written, flushed to disk and renamed over the target,
// then the folder is flushed. Returns false (target untouched) when any step fails.
bool write(const QString& target, const QByteArray& content,
           QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner);

} // namespace atomic_file
