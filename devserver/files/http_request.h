#pragma once

#include <QByteArray>
#include <optional>

namespace devserver {

struct HttpRequest {
    QByteArray method;
    QByteArray target; // as sent: path and optional query, percent-encoded
    QByteArray range;  // the Range header, empty when absent
    QByteArray contentType;
    std::optional<qint64> contentLength; // none when absent or malformed
};

// Parses a request line and headers up to (not including) the blank line.
std::optional<HttpRequest> parseRequestHead(const QByteArray& head);

// What a Range header asks of a file of the given size.
struct RangeAnswer {
    enum class Kind { whole, partial, unsatisfiable } kind = Kind::whole;
    qint64 first = 0;
    qint64 last = -1; // inclusive; -1 for an empty whole file
};

// A missing, malformed or multi-part range is ignored (the whole file); a single range
// starting at or past the end is unsatisfiable.
RangeAnswer resolveRange(const QByteArray& header, qint64 size);

} // namespace devserver
