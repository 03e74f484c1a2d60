#pragma once

#include <string>

namespace uvk {

// A modal file-open dialog on the calling thread; the chosen path, or "" on cancel or when the
// calling thread is not the thread of a running QApplication.
std::string openFileDialog(const std::string& title, const std::string& extensions);

} // namespace uvk
