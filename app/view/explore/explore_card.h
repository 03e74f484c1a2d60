#pragma once

#include "app/kestrane/proto/gateway.pb.h"
#include "app/styles/fonts.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

// Scales the picture to cover the size, cutting what overflows at its centre.
QImage coverScaled(const QImage& image, QSize size);

// The picture file scaled to cover the size, as coverScaled; a null image for a file that is no
// picture. Formats that can (JPEG) decode straight at a smaller size, so a large photo never
// exists at full size. Blocks while it reads: for a worker thread.
QImage readCover(const QString& path, QSize size);

// Loads the picture at `url` through the image cache and hands it to `show` while `owner`
// lives; a picture that cannot be had leaves the area empty.
QCoro::Task<void> loadPicture(QPointer<QWidget> owner, QString url, std::function<void(QImage)> show);

// A label of one line in the style, `width` wide, showing `shown` as it is.
QLabel* lineLabel(const QString& shown, const TextStyle& style, double width, QWidget* parent);

// One line of the text cut with an ellipsis to the width, after any character (card names may
// break anywhere); a text of any length costs what a line costs.
QLabel* elidedLabel(const QString& text, const TextStyle& style, double width, QWidget* parent);

// One published space in a grid: cover picture, name bar with the creator, player count tag.
// Used by the explore grid and the profile card.
class ExploreCard : public QWidget {
    Q_OBJECT

public:
    ExploreCard(std::shared_ptr<Game> game, double width, double imageHeight, double nameBarHeight,
                std::function<void()> onTap, QWidget* parent = nullptr);

    // The cover: the first featured media's url when there is one, else the main image.
    static QString coverUrl(const Game& game);
    const QImage& cover() const { return cover_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void loadCover();

    std::shared_ptr<Game> game_;
    double imageHeight_;
    std::function<void()> onTap_;
    QImage cover_;
};

// The space's name on one line with an ellipsis.
class ExploreName : public QWidget {
    Q_OBJECT

public:
    ExploreName(double width, const QString& name, QWidget* parent = nullptr);
};

// The creator tag icon and the creator's name.
class CreatorInfo : public QWidget {
    Q_OBJECT

public:
    CreatorInfo(double width, const QString& creatorName, QWidget* parent = nullptr);
};

// The black pill with a green dot and the player count.
class PlayerNumbersTag : public QWidget {
    Q_OBJECT

public:
    explicit PlayerNumbersTag(double playerCount, QWidget* parent = nullptr);

    static QString getNumberText(double count);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};
