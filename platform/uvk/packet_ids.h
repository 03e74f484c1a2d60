#pragma once

#include <atomic>
#include <cstdint>

namespace uvk {

// Hands out ids from a half-open range, wrapping around at its end; safe on any thread.
class PacketIds {
public:
    void setRange(int64_t begin, int64_t end);
    int32_t next();

private:
    std::atomic<int32_t> begin_{0};
    std::atomic<int64_t> span_{1048576};
    std::atomic<uint64_t> issued_{0};
};

PacketIds& packetIds();

} // namespace uvk
