#pragma once

#include <QString>

// A new version-1 (time-based) UUID in its usual text form, with a random node id (multicast
// bit set, as RFC 4122 asks for ids that are no network address) so no hardware address leaks.
QString newTimeUuid();
