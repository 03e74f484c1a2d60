#pragma once

// The entry of libuvk_file_dialog.so, the only part of the development-kit library that needs
// Qt Widgets. The library loads it when a dialog is first asked for, so that processes linking
// the library do not start with Widgets and ICU.

#define UVK_FILE_DIALOG_MODULE "libuvk_file_dialog.so"

extern "C" {
// Shows a modal file-open dialog; the chosen path (allocated with malloc), or null on cancel or
// when the calling thread is not the thread of a running QApplication.
__attribute__((visibility("default"))) char* uvk_file_dialog_open(const char* title, const char* extensions);
}
