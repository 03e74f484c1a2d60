// The note shown over the launcher while the desktop's file chooser is up: with the platform's
// frame (drawn by the window manager, not here) and with its own title bar, as on Wayland.
#include "platform/uvk/chooser_note.h"
#include "tools/screens/gallery.h"

namespace {

const screens::Registration registration([](screens::ShotList& shots) {
    using uvk_dialog::ChooserNote;
    shots.push_back({"file_chooser_note", {}, [] {
                         return std::make_unique<ChooserNote>(nullptr, "Select files",
                                                              ChooserNote::Frame::platform);
                     }});
    shots.push_back({"file_chooser_note_wayland", {}, [] {
                         return std::make_unique<ChooserNote>(nullptr, "Select files",
                                                              ChooserNote::Frame::own);
                     }});
});

} // namespace
