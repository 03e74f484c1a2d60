/*
 * Locates the signature's text inside raw JSON and cuts it out, working on byte offsets instead of
 * a parsed tree, so that the other bytes stay exactly as they were signed. The search walks the
 * text once, counting brackets and jumping over whole strings; the span it returns is what the
 * cutting step takes. It reads only the structure this needs, so a span is no proof of valid JSON.
 */
#include "platform/wardle/signed_json.h"

#include <vector>

namespace signed_json {

namespace {

constexpr std::string_view kMember = "signature";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Index of the quote that closes the string opened at `open`, or npos.
std::size_t closingQuote(std::string_view json, std::size_t open) {
    for (std::size_t i = open + 1; i < json.size(); ++i) {
        // Skipping the byte after a backslash keeps \" from ending the string, while in \\" the
        // quote still does.
        if (json[i] == '\\') {
            ++i;
        } else if (json[i] == '"') {
            return i;
        }
    }
    return std::string_view::npos;
}

std::size_t skipSpace(std::string_view json, std::size_t at) {
    while (at < json.size() && isSpace(json[at])) {
        ++at;
    }
    return at;
}

// Whether the string starting at `open` is a key: the next non-space byte is a colon.
bool isKey(std::string_view json, std::size_t close) {
    // A string used as a value is followed by a comma or a closing bracket, so a value that reads
    // "signature" is not taken for the member.
    const std::size_t next = skipSpace(json, close + 1);
    return next < json.size() && json[next] == ':';
}

std::optional<SignatureSpan> signatureValue(std::string_view json, std::size_t keyClose) {
    // Relies on isKey having seen the colon: the inner skip lands on it, and the outer one finds
    // the value's first byte. In {"signature": "ab"} the key closes at 11, the colon is at 12 and
    // the value opens at 14, giving the span 15 to 17.
    const std::size_t open = skipSpace(json, skipSpace(json, keyClose + 1) + 1);
    if (open >= json.size() || json[open] != '"') {
        return std::nullopt;
    }
    const std::size_t close = closingQuote(json, open);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return SignatureSpan{open + 1, close};
}

} // namespace

std::optional<SignatureSpan> findSignature(std::string_view json) {
    const std::size_t start = skipSpace(json, 0);
    if (start >= json.size() || json[start] != '{') {
        return std::nullopt;
    }
    std::optional<SignatureSpan> found;
    int depth = 0;
    for (std::size_t i = start; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // The span is handed out only once the outer object closes, so truncated text ends at
            // the nullopt below even if a signature was seen.
            if (--depth == 0) {
                return found;
            }
        } else if (c == '"') {
            const std::size_t close = closingQuote(json, i);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            // The outer brace raises depth to 1, so members of nested objects, at 2 or more, don't
            // count.
            const bool topLevelKey = depth == 1 && isKey(json, close);
            if (topLevelKey && json.substr(i + 1, close - i - 1) == kMember) {
                // With two signatures it would be unclear which one to check, so the document is
                // refused.
                if (found) {
                    return std::nullopt;
                }
                found = signatureValue(json, close);
                if (!found) {
                    return std::nullopt;
                }
                // Moves to the value's closing quote, which the loop then steps past; otherwise
                // that quote would be read as opening a new string.
                i = found->valueEnd;
                continue;
            }
            i = close;
        }
    }
    return std::nullopt;
}

std::string blanked(std::string_view json, const SignatureSpan& span) {
    std::string result;
    // Both quotes stay, since valueEnd is the closing one: the 19 bytes of {"signature": "ab"}
    // become 17. valueBegin also remains a valid place in the result to insert a signature.
    result.reserve(json.size() - (span.valueEnd - span.valueBegin));
    result.append(json.substr(0, span.valueBegin));
    result.append(json.substr(span.valueEnd));
    return result;
}

} // namespace signed_json
