/*
 * Loads the file dialog module on the first request and passes each request through its C entry,
 * turning the returned buffer into a string.
 */
#include "platform/uvk/file_dialog.h"

#include "platform/uvk/file_dialog_entry.h"
#include "platform/uvk/module_loader.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace uvk {

namespace {

using OpenFunction = decltype(&uvk_file_dialog_open);

} // namespace

std::string openFileDialog(const std::string& title, const std::string& extensions) {
    // Looked up once: a failed load is remembered too, so later calls return "" without trying
    // again.
    static const auto open =
        reinterpret_cast<OpenFunction>(moduleFunction(UVK_FILE_DIALOG_MODULE, "uvk_file_dialog_open"));
    if (open == nullptr) {
        return {};
    }
    const std::unique_ptr<char, decltype(&std::free)> chosen(open(title.c_str(), extensions.c_str()),
                                                             &std::free);
    return chosen ? std::string(chosen.get()) : std::string();
}

} // namespace uvk
