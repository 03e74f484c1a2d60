/*
 * Reads the head of an HTTP request into a struct and, separately, turns a Range header into the
 * span of bytes to send. parseRequestHead keeps the range as raw text, because it can only be
 * judged against a file's size, which resolveRange is given later. Both functions only compute on
 * their arguments and share number for the digits.
 */
#include "devserver/files/http_request.h"

#include <QList>

namespace devserver {

namespace {

// None for text that is no integer, is negative, starts with '+' or overflows qint64, which
// toLongLong reports through ok.
std::optional<qint64> number(const QByteArray& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value >= 0 && !text.startsWith('+') ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

std::optional<HttpRequest> parseRequestHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.") || !requestLine[1].startsWith('/')) {
        return std::nullopt;
    }
    HttpRequest request{requestLine[0], requestLine[1], {}, {}, std::nullopt};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "range") {
            request.range = value;
        } else if (name == "content-type") {
            request.contentType = value;
        } else if (name == "content-length") {
            request.contentLength = number(value);
        }
    }
    return request;
}

RangeAnswer resolveRange(const QByteArray& header, qint64 size) {
    const RangeAnswer whole{RangeAnswer::Kind::whole, 0, size - 1};
    if (!header.startsWith("bytes=") || header.contains(',')) {
        return whole;
    }
    const QByteArray spec = header.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    if (dash < 0) {
        return whole;
    }
    const QByteArray firstText = spec.left(dash);
    const QByteArray lastText = spec.mid(dash + 1);
    if (firstText.isEmpty()) {
        // A suffix range: the last n bytes.
        const auto suffix = number(lastText);
        if (!suffix || *suffix == 0 || size == 0) {
            return suffix ? RangeAnswer{RangeAnswer::Kind::unsatisfiable, 0, -1} : whole;
        }
        // With size 1000, "-200" gives 800 to 999, and "-5000" is clamped to 0 to 999.
        return {RangeAnswer::Kind::partial, qMax<qint64>(0, size - *suffix), size - 1};
    }
    const auto first = number(firstText);
    const auto last = lastText.isEmpty() ? std::optional<qint64>(size - 1) : number(lastText);
    if (!first || !last) {
        return whole;
    }
    // Comes before the order check: for an empty file "0-" has last = -1, which would otherwise
    // count as reversed and answer whole.
    if (*first >= size) {
        return {RangeAnswer::Kind::unsatisfiable, 0, -1};
    }
    if (*last < *first) {
        return whole;
    }
    // With size 1000, "900-5000" gives 900 to 999.
    return {RangeAnswer::Kind::partial, *first, qMin(*last, size - 1)};
}

} // namespace devserver
