#pragma once

#include <string>

namespace uvk {

// A modal file-open dialog on the calling thread; the chosen path, or "" on cancel, when the
// calling thread is not the thread of a running QApplication, or when the dialog module
// (libuvk_file_dialog.so beside this library) cannot be loaded.
std::string openFileDialog(const std::string& title, const std::string& extensions);

} // namespace uvk
