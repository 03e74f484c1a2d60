/*
 * Numbers ids with a shared running count and maps it into the range by remainder; setRange starts
 * the count again.
 */
#include "platform/uvk/packet_ids.h"

#include <limits>

namespace uvk {

void PacketIds::setRange(int64_t begin, int64_t end) {
    constexpr int64_t lowest = std::numeric_limits<int32_t>::min();
    constexpr int64_t highest = std::numeric_limits<int32_t>::max();
    // An empty or out-of-range setting keeps the ids within int32 rather than failing.
    if (begin < lowest || begin > highest || end <= begin || end > highest + 1) {
        return;
    }
    begin_ = static_cast<int32_t>(begin);
    span_ = end - begin;
    issued_ = 0;
}

int32_t PacketIds::next() {
    const uint64_t count = issued_.fetch_add(1);
    // With the range 100 to 103 the span is 3, so counts 0, 1, 2, 3 give 100, 101, 102, 100.
    const auto offset = static_cast<int64_t>(count % static_cast<uint64_t>(span_.load()));
    return static_cast<int32_t>(begin_.load() + offset);
}

PacketIds& packetIds() {
    static PacketIds instance;
    return instance;
}

} // namespace uvk
