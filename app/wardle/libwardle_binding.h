#pragma once

#include <QByteArray>
#include <QString>

namespace libwardle_binding {

// "wardle.json" beside the running executable.
QString wardleFilePath();

// "libwardle.so" in the folder of the running executable.
QString defaultLibraryPath();

// Hands the file's bytes to the signature library and answers whether they are authentic.
// The library is opened by absolute path on first use and kept open. Throws
// std::runtime_error when the library cannot be opened or lacks `wardle_verify`.
bool wardleVerify(const QByteArray& fileBytes, const QString& libraryPath = defaultLibraryPath());

} // namespace libwardle_binding
