#pragma once

#include <QFont>
#include <QString>
#include <utility>
#include <vector>

// One-line texts that end in an ellipsis when they do not fit. Texts from the service (space and
// user names) may be of any length: only a prefix about twice what can fit is laid out, so a
// megabyte costs what a line costs.
namespace elided_text {

// Where an ellipsis may cut the text: where the text layout puts cursor positions, or after any
// grapheme cluster (a zero-width space is put between every two, see joinChar).
enum class Cut { asLaidOut, anywhere };

// The first `length` code units of the text (all of a shorter one), never ending on the first
// half of a surrogate pair.
QString prefixOf(const QString& text, qsizetype length);

// A zero-width space between every two grapheme clusters, so an ellipsis may cut anywhere.
QString joinChar(const QString& text);

// The text on one line of `width` in `font`, as QFontMetricsF::elidedText with Qt::ElideRight
// gives it for the whole text (with Cut::anywhere, for joinChar of the whole text).
QString elideRight(const QString& text, const QFont& font, double width, Cut cut = Cut::asLaidOut);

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
