#include "app/view/main_view/utils/time_uuid.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>
#include <mutex>

namespace {

// 100-nanosecond intervals between 1582-10-15 and 1970-01-01.
constexpr quint64 kGregorianOffset = 0x01B21DD213814000ULL;

} // namespace

QString newTimeUuid() {
    static std::mutex mutex;
    static quint64 lastTicks = 0;
    static const quint16 clockSequence =
        static_cast<quint16>(QRandomGenerator::global()->generate() & 0x3FFF);
    static const quint64 node =
        (QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFULL) | 0x010000000000ULL;

    quint64 ticks = 0;
    {
        const std::lock_guard lock(mutex);
        ticks = static_cast<quint64>(QDateTime::currentMSecsSinceEpoch()) * 10'000 + kGregorianOffset;
        // Two ids within one clock tick still differ.
        ticks = std::max(ticks, lastTicks + 1);
        lastTicks = ticks;
    }
    const auto timeLow = static_cast<uint>(ticks & 0xFFFFFFFFULL);
    const auto timeMid = static_cast<ushort>((ticks >> 32) & 0xFFFF);
    const auto timeHigh = static_cast<ushort>(((ticks >> 48) & 0x0FFF) | 0x1000);
    const auto seqHigh = static_cast<uchar>(((clockSequence >> 8) & 0x3F) | 0x80);
    const auto seqLow = static_cast<uchar>(clockSequence & 0xFF);
    const QUuid uuid(timeLow, timeMid, timeHigh, seqHigh, seqLow, static_cast<uchar>(node >> 40),
                     static_cast<uchar>(node >> 32), static_cast<uchar>(node >> 24),
                     static_cast<uchar>(node >> 16), static_cast<uchar>(node >> 8), static_cast<uchar>(node));
    return uuid.toString(QUuid::WithoutBraces);
}
