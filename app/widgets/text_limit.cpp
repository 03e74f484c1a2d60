/*
 * Makes the formatter that holds a text to a maximum length, runs chains of formatters, and gives
 * a box's counter its number and colour. The counter works from the text alone, whether or not a
 * limit is enforced.
 */
#include "app/widgets/text_limit.h"

#include "app/styles/colors.h"

namespace text_limit {

TextFormatter lengthLimit(int maxLength) {
    return [maxLength](const QString& before, const QString& after) {
        // Shortening always passes, also a text the owner set over the limit.
        if (after.size() <= maxLength || after.size() <= before.size()) {
            return after;
        }
        if (before.size() >= maxLength) {
            return before;
        }
        // With a limit of 4, pasting "def" after "abc" keeps "abcd"; were the fourth unit a high
        // surrogate, only "abc" would stay.
        qsizetype cut = maxLength;
        if (cut > 0 && after.at(cut - 1).isHighSurrogate()) {
            --cut;
        }
        return after.left(cut);
    };
}

// Each formatter sees the same text before the edit, but the result of the one ahead of it.
QString apply(const TextFormatters& formatters, const QString& before, const QString& after) {
    QString text = after;
    for (const TextFormatter& formatter : formatters) {
        text = formatter(before, text);
    }
    return text;
}

Counter counterFor(const QString& text, int maxLength) {
    const qsizetype length = text.size();
    if (length <= maxLength) {
        return {QString::number(maxLength), colors::kTextMuted};
    }
    return {QString::number(maxLength - length), colors::kDanger};
}

} // namespace text_limit
