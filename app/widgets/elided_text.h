#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <string_view>
#include <utility>
#include <vector>

// Texts that end in an ellipsis when they do not fit. Texts from the service (space and
// user names) may be of any length: only a prefix about twice what can fit is laid out, so a
// megabyte costs what a line costs.
namespace elided_text {

// Where an ellipsis may cut the text: where the text layout puts cursor positions, or after any
// grapheme cluster (a zero-width space is put between every two, see joinChar).
enum class Cut { asLaidOut, anywhere };

// The first `length` code units of the text (all of a shorter one), never ending on the first
// half of a surrogate pair.
QString prefixOf(const QString& text, qsizetype length);

// The beginning of a UTF-8 text as QString::fromUtf8 decodes it: all of a short text, otherwise
// enough that elideRight gives for it what it gives for the whole text. A name of a megabyte from
// the service costs what a line costs.
QString decodedLead(std::string_view utf8);

// A zero-width space between every two grapheme clusters, so an ellipsis may cut anywhere.
QString joinChar(const QString& text);

// The text on one line of `width` in `font`, as QFontMetricsF::elidedText with Qt::ElideRight
// gives it for the whole text (with Cut::anywhere, for joinChar of the whole text).
QString elideRight(const QString& text, const QFont& font, double width, Cut cut = Cut::asLaidOut);

// The text wrapped at `width` in `font`, between words where it can and anywhere in a word longer
// than a line, each line trimmed. With maxLines > 0 no more than that many lines, the last ending
// in an ellipsis when the text goes on; only a prefix a few lines longer is laid out.
QStringList wrapLines(const QString& text, const QFont& font, int width, int maxLines = 0);

// One text elided at the widths asked for, each width once until the text changes.
class ElidedText {
public:
    explicit ElidedText(QFont font, Cut cut = Cut::asLaidOut);

    // Keeps the elisions made so far when the text is the same.
    void setText(const QString& text);
    const QString& text() const { return text_; }
    QString at(double width);

private:
    QFont font_;
    Cut cut_;
    QString text_;
    std::vector<std::pair<double, QString>> elided_;
};

} // namespace elided_text
