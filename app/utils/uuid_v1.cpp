/*
 * Builds version 1 UUIDs from the system clock, a random clock sequence and a random node.
 * Sequence and node are drawn once, on first use, and then shared by each call in the process, so
 * two ids differ through their time alone. The lock covers choosing that time.
 */
#include "app/utils/uuid_v1.h"

#include <QRandomGenerator>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace uuid {
namespace {

// 100-nanosecond intervals between 1582-10-15 and 1970-01-01.
constexpr std::uint64_t kGregorianOffset = 0x01B21DD213814000ULL;

struct Generator {
    std::mutex lock;
    std::uint64_t lastTime = 0;
    std::uint16_t clockSequence = static_cast<std::uint16_t>(QRandomGenerator::system()->generate() & 0x3FFF);
    std::uint64_t node = (QRandomGenerator::system()->generate64() & 0xFFFFFFFFFFFFULL) | 0x010000000000ULL;
};

Generator& generator() {
    static Generator instance;
    return instance;
}

} // namespace

QString v1() {
    Generator& g = generator();
    std::uint64_t time;
    std::uint16_t sequence;
    {
        const std::lock_guard guard(g.lock);
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        time = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() /
                                          100) +
               kGregorianOffset;
        // Two ids within one clock tick (or a clock set back) must still differ.
        if (time <= g.lastTime) {
            // Steps past the last time handed out: if lastTime is 1000 and the clock reads 990,
            // the next ids get 1001, 1002 and so on until the clock has passed them.
            time = g.lastTime + 1;
        }
        g.lastTime = time;
        sequence = g.clockSequence;
    }
    const auto timeLow = static_cast<std::uint32_t>(time & 0xFFFFFFFFULL);
    const auto timeMid = static_cast<std::uint16_t>((time >> 32) & 0xFFFF);
    // Keeps the top 12 of the 60 time bits and puts the version, 1, in the high digit: 0x01EE
    // becomes 0x11EE.
    const auto timeHigh = static_cast<std::uint16_t>(((time >> 48) & 0x0FFF) | 0x1000);
    const auto clock = static_cast<std::uint16_t>(sequence | 0x8000);
    return QStringLiteral("%1-%2-%3-%4-%5")
        .arg(timeLow, 8, 16, QLatin1Char('0'))
        .arg(timeMid, 4, 16, QLatin1Char('0'))
        .arg(timeHigh, 4, 16, QLatin1Char('0'))
        .arg(clock, 4, 16, QLatin1Char('0'))
        .arg(g.node, 12, 16, QLatin1Char('0'));
}

} // namespace uuid
