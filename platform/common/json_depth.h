#pragma once

#include <string_view>

namespace json_depth {

// True when the JSON text nests arrays and objects at most `limit` levels deep. Checked before
// a text is parsed, because copying, printing and destroying a parsed value recurse once per
// level, so hostile nesting would overflow the stack there. Brackets inside strings do not count;
// the text need not be valid JSON (the parser judges that).
inline bool nestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

} // namespace json_depth
