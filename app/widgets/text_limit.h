#pragma once

#include <QRgb>
#include <QString>
#include <functional>
#include <vector>

// Rules an edit of a text field passes through before it is accepted: each gets the text
// before the edit and the edited text and answers the text to keep.
using TextFormatter = std::function<QString(const QString& before, const QString& after)>;
using TextFormatters = std::vector<TextFormatter>;

namespace text_limit {

// Lengths are UTF-16 code units, as the counters count them. An edit that lengthens a text
// already at the limit is refused; one that overshoots from below keeps the text's start up to
// the limit, never ending on the first half of a surrogate pair; shortening always passes.
TextFormatter lengthLimit(int maxLength);

QString apply(const TextFormatters& formatters, const QString& before, const QString& after);

// The counter of a box with a maximum length: the limit itself while the text fits, else
// the (negative) limit minus the length, in red.
struct Counter {
    QString text;
    QRgb color;
};
Counter counterFor(const QString& text, int maxLength);

} // namespace text_limit
