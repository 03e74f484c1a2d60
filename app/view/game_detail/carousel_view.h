#pragma once

#include "app/kestrane/proto/gateway.pb.h"

#include <QImage>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class IconWidget;

// One picture of the carousel: the screenshot at an address (or the bundle's default picture
// for an empty one) scaled to cover the box, with a 1-pixel 0x33FFFFFF border and, for an
// unselected thumbnail, a 0x66000000 veil.
class ScreenshotBox : public QWidget {
    Q_OBJECT

public:
    ScreenshotBox(const QString& url, bool veiled, std::function<void()> onTap, QWidget* parent = nullptr);

    QString url() const { return url_; }
    bool veiled() const { return veiled_; }
    const QImage& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString url_;
    bool veiled_;
    std::function<void()> onTap_;
    QImage picture_;
};

// The thumbnail strip: M wide, T x 0.45 high, at most five thumbnails from the one the strip
// starts with; a tap on one selects it. Without screenshots one placeholder that does nothing.
class InnerImageView : public QWidget {
    Q_OBJECT

public:
    InnerImageView(double main, double thumbnail, const QStringList& urls, int index,
                   std::function<void(int)> onSelect, QWidget* parent = nullptr);

    // The thumbnails placed, left to right.
    QList<ScreenshotBox*> thumbnails() const;
};

// The main image with its arrows over it, the thumbnail strip and the description.
class CarouselView : public QWidget {
    Q_OBJECT

public:
    using IndexCallback = std::function<void(int)>;

    CarouselView(double main, double thumbnail, std::shared_ptr<Game> game, int index, IndexCallback onSelect,
                 IndexCallback onPrevious, IndexCallback onNext, QWidget* parent = nullptr);

    // Every featured media's url in order; else the main image alone; else none.
    static QStringList screenshotUrls(const Game& game);
    // The description, or the notice that there is none when it is blank.
    static QString descriptionText(const Game& game);

    bool hovered() const { return hovered_; }
    void setHovered(bool hovered);
    IconWidget* previousArrow() const { return previous_; }
    IconWidget* nextArrow() const { return next_; }
    ScreenshotBox* mainImage() const { return mainImage_; }
    InnerImageView* strip() const { return strip_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateArrows();

    QStringList urls_;
    int index_;
    bool hovered_ = false;
    ScreenshotBox* mainImage_ = nullptr;
    IconWidget* previous_ = nullptr;
    IconWidget* next_ = nullptr;
    InnerImageView* strip_ = nullptr;
};

// Wrapping plain text whose lines are 1.5 times the font size apart.
class SpacedText : public QWidget {
    Q_OBJECT

public:
    SpacedText(const QString& text, QFont font, QRgb color, double lineHeight, QWidget* parent = nullptr);

    QString text() const { return text_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QFont font_;
    QRgb color_;
    double lineHeight_;
};
