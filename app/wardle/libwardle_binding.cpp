#include "app/wardle/libwardle_binding.h"

#include <QCoreApplication>
#include <QLibrary>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

namespace libwardle_binding {

namespace {

using VerifyFunction = int32_t (*)(const uint8_t*, int32_t);

VerifyFunction verifyFunction(const QString& libraryPath) {
    static std::map<QString, VerifyFunction> opened;
    if (const auto found = opened.find(libraryPath); found != opened.end()) {
        return found->second;
    }
    // The library stays loaded for the life of the process: destroying the QLibrary object
    // does not unload it.
    QLibrary library(libraryPath);
    if (!library.load()) {
        throw std::runtime_error("cannot open the signature library: " + library.errorString().toStdString());
    }
    const auto function = reinterpret_cast<VerifyFunction>(library.resolve("wardle_verify"));
    if (!function) {
        throw std::runtime_error("the signature library has no wardle_verify");
    }
    opened.emplace(libraryPath, function);
    return function;
}

} // namespace

QString wardleFilePath() { return QCoreApplication::applicationDirPath() + "/wardle.json"; }

QString defaultLibraryPath() { return QCoreApplication::applicationDirPath() + "/libwardle.so"; }

bool wardleVerify(const QByteArray& fileBytes, const QString& libraryPath) {
    const VerifyFunction verify = verifyFunction(libraryPath);
    if (fileBytes.size() > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    // The library gets its own copy; nothing keeps a reference to it after the call.
    const std::vector<uint8_t> buffer(fileBytes.begin(), fileBytes.end());
    return verify(buffer.data(), static_cast<int32_t>(buffer.size())) != 0;
}

} // namespace libwardle_binding
