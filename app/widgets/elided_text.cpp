#include "app/widgets/elided_text.h"

#include <QFontMetricsF>
#include <QTextBoundaryFinder>

namespace elided_text {

namespace {

constexpr qsizetype kFirstPrefix = 256;
// Visible characters are at least a pixel or two wide: a prefix this long that still fits twice
// over is made of invisible ones (zero-width or combining), and laying out more of it is not
// worth a stall.
constexpr qsizetype kMaxPrefix = 16 * 1024;

} // namespace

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
