#pragma once

#include <QString>

namespace uuid {

// A time-based (version 1) UUID in its 36-character form. The node is random with the multicast
// bit set, as the standard allows, so no hardware address leaves the machine.
QString v1();

} // namespace uuid
