#include "app/widgets/elided_text.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>

namespace elided_text {

namespace {

constexpr qsizetype kFirstPrefix = 256;
// Visible characters are at least a pixel or two wide: a prefix this long that still fits twice
// over is made of invisible ones (zero-width or combining), and laying out more of it is not
// worth a stall.
constexpr qsizetype kMaxPrefix = 16 * 1024;

// elideRight lays out no more than kMaxPrefix code units and tells a longer text by its length.
// Every UTF-16 code unit takes at most three bytes of UTF-8, so this many bytes decode to more.
constexpr std::size_t kLeadBytes = 3 * (kMaxPrefix + 2);

// The lines of the text wrapped at the width, trimmed; no more than `limit` of them (0: all). With
// `starts`, where each line starts in the text.
QStringList wrap(const QString& text, const QFont& font, int width, qsizetype limit,
                 QList<qsizetype>* starts = nullptr) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid() && (limit == 0 || lines.size() < limit);
         line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
        if (starts != nullptr) {
            starts->append(line.textStart());
        }
    }
    layout.endLayout();
    return lines;
}

} // namespace

QString decodedLead(std::string_view utf8) {
    std::size_t length = std::min(utf8.size(), kLeadBytes);
    // Never inside a character: its bytes would decode as a replacement character.
    for (int back = 0;
         back < 3 && length < utf8.size() && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80;
         ++back) {
        --length;
    }
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(length));
}

QString prefixOf(const QString& text, qsizetype length) {
    if (length >= text.size()) {
        return text;
    }
    if (length > 0 && text.at(length - 1).isHighSurrogate()) {
        --length;
    }
    return text.left(length);
}

QString joinChar(const QString& text) {
    QString joined;
    joined.reserve(text.size() * 2);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (start > 0) {
            joined += QChar(0x200B);
        }
        joined += QStringView(text).mid(start, end - start);
        start = end;
    }
    return joined;
}

QString elideRight(const QString& text, const QFont& font, double width, Cut cut) {
    const QFontMetricsF metrics(font);
    for (qsizetype length = kFirstPrefix;; length *= 2) {
        const QString prefix = prefixOf(text, length);
        const QString shown = cut == Cut::anywhere ? joinChar(prefix) : prefix;
        // A prefix wider than two lines ends where nothing of it shows: the ellipsis falls where
        // it falls in the whole text, and the prefix's last (maybe partial) cluster is never drawn.
        if (prefix.size() == text.size() || metrics.horizontalAdvance(shown) > 2 * width) {
            return metrics.elidedText(shown, Qt::ElideRight, width);
        }
        if (length >= kMaxPrefix) {
            // More follows what was laid out: say so.
            const QString ellipsis(QChar(0x2026));
            const QString fitted =
                metrics.elidedText(shown, Qt::ElideRight, width - metrics.horizontalAdvance(ellipsis));
            return fitted == shown ? shown + ellipsis : fitted;
        }
    }
}

QStringList wrapLines(const QString& text, const QFont& font, int width, int maxLines) {
    if (maxLines <= 0) {
        return wrap(text, font, width, 0);
    }
    // A prefix is laid out that gives three lines beyond the shown ones, so the breaks up to the
    // last shown line and what the ellipsis keeps of the rest are those of the whole text.
    const qsizetype enough = maxLines + 3;
    QStringList lines;
    QList<qsizetype> starts;
    QString prefix;
    for (qsizetype length = 1024;; length *= 2) {
        prefix = prefixOf(text, length);
        starts.clear();
        lines = wrap(prefix, font, width, enough, &starts);
        if (prefix.size() == text.size() || lines.size() >= enough) {
            break;
        }
    }
    if (lines.size() > maxLines) {
        // The last line shown and what follows it as one line, the words kept apart as they were.
        const QString rest = QStringView(prefix).mid(starts.at(maxLines - 1)).toString().simplified();
        lines = lines.mid(0, maxLines - 1);
        lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
    }
    return lines;
}

ElidedText::ElidedText(QFont font, Cut cut) : font_(std::move(font)), cut_(cut) {}

void ElidedText::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    elided_.clear();
}

QString ElidedText::at(double width) {
    for (const auto& [elidedWidth, elided] : elided_) {
        if (elidedWidth == width) {
            return elided;
        }
    }
    QString elided = elideRight(text_, font_, width, cut_);
    elided_.emplace_back(width, elided);
    return elided;
}

} // namespace elided_text
