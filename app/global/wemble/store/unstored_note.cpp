/*
 * Stores a small map of channel ids to times in one file of two fixed halves, each able to hold a
 * complete record with sequence number, length and digest. Reading parses both halves and takes
 * the valid one with the highest sequence. Writing looks up that same record first, adds one to
 * its sequence and lets the parity of the result pick the half. Two writes at once for one folder
 * would pick the same half, so they must run one after another.
 */
#include "app/global/wemble/store/unstored_note.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace unstored_note {

namespace {

// Each half holds one whole note: a header line, then the note's JSON.
constexpr qint64 kHalf = 32 * 1024;
constexpr char kMagic[] = "zorvan-unstored";

QByteArray pathOf(const QString& folder) { return QFile::encodeName(folder + "/" + fileName()); }

struct Half {
    std::uint64_t sequence = 0;
    std::map<QString, std::int64_t> channels;
};

// Accepts a half only if its header has four parts (magic, sequence, body length, digest in hex)
// and the body matches them. Bytes behind the body are ignored: they may be left from a longer
// note or be the zeros of reserved room.
std::optional<Half> parse(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf('\n');
    if (end < 0) {
        return std::nullopt;
    }
    const QList<QByteArray> header = bytes.left(end).split(' ');
    if (header.size() != 4 || header[0] != kMagic) {
        return std::nullopt;
    }
    bool sequenceRead = false;
    bool lengthRead = false;
    Half half;
    half.sequence = header[1].toULongLong(&sequenceRead);
    const qsizetype length = header[2].toLongLong(&lengthRead);
    if (!sequenceRead || !lengthRead || length < 0 || end + 1 + length > bytes.size()) {
        return std::nullopt;
    }
    const QByteArray body = bytes.mid(end + 1, length);
    // A write cut off halfway leaves a new header over partly old bytes; the digest then differs
    // and latest() falls back to the other half.
    if (QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex() != header[3]) {
        return std::nullopt;
    }
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // JSON numbers are read as doubles, which are exact for whole numbers up to 2^53, far
        // above present times in milliseconds.
        half.channels[it.key()] = static_cast<std::int64_t>(it.value().toDouble());
    }
    return half;
}

std::optional<Half> latest(int fd) {
    QByteArray bytes(2 * kHalf, '\0');
    const ssize_t count = ::pread(fd, bytes.data(), static_cast<size_t>(bytes.size()), 0);
    // A failed read gives -1 and counts as no bytes, so the file then looks like one without a
    // note.
    bytes.truncate(std::max<ssize_t>(count, 0));
    std::optional<Half> best;
    for (qint64 start = 0; start < bytes.size(); start += kHalf) {
        const auto half = parse(bytes.mid(start, kHalf));
        if (half && (!best || half->sequence > best->sequence)) {
            best = half;
        }
    }
    return best;
}

QByteArray bodyOf(const std::map<QString, std::int64_t>& channels) {
    QJsonObject object;
    for (const auto& [channel, since] : channels) {
        object.insert(channel, static_cast<double>(since));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Keeps errno, so that a caller can tell a disk without room from other failures.
std::system_error failure(const char* what) { return {errno, std::generic_category(), what}; }

} // namespace

QString fileName() { return QStringLiteral("unstored-messages"); }

bool reserve(const QString& folder) {
    const int fd = ::open(pathOf(folder).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // This adds room without changing the bytes already there, so a note from an earlier session
    // survives.
    const bool reserved = ::posix_fallocate(fd, 0, 2 * kHalf) == 0;
    ::close(fd);
    return reserved;
}

std::map<QString, std::int64_t> read(const QString& folder) {
    const int fd = ::open(pathOf(folder).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    const auto half = latest(fd);
    ::close(fd);
    return half ? half->channels : std::map<QString, std::int64_t>();
}

void write(const QString& folder, const std::map<QString, std::int64_t>& channels) {
    QByteArray body = bodyOf(channels);
    if (body.size() > kHalf / 2) {
        // Too many channels to name: every channel since the earliest time.
        std::int64_t earliest = channels.begin()->second;
        for (const auto& [channel, since] : channels) {
            earliest = std::min(earliest, since);
        }
        body = bodyOf({{kEveryChannel, earliest}});
    }
    const int fd = ::open(pathOf(folder).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw failure("Cannot open the note of unstored messages");
    }
    const auto previous = latest(fd);
    // With sequence 7 at offset 32768 the next note is 8 and goes to offset 0, so 7 stays whole
    // while 8 is being written.
    const std::uint64_t sequence = previous ? previous->sequence + 1 : 1;
    // Only the note's own bytes: a short note fits in what little room a full disk has left.
    const QByteArray half = QByteArray(kMagic) + ' ' + QByteArray::number(sequence) + ' ' +
                            QByteArray::number(body.size()) + ' ' +
                            QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex() + '\n' + body;
    const ssize_t written =
        ::pwrite(fd, half.constData(), static_cast<size_t>(half.size()), (sequence % 2) * kHalf);
    const bool flushed = written == half.size() && ::fdatasync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!flushed) {
        // A short write, say 90 of 120 bytes, sets no errno, so it is reported as a full disk;
        // other failures keep the errno saved before close() could change it.
        errno = written >= 0 && written < half.size() ? ENOSPC : error;
        throw failure("Cannot write the note of unstored messages");
    }
}

} // namespace unstored_note
