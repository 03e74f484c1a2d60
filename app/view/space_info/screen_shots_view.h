#pragma once

#include "app/view/space_info/screen_shot_entity.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <functional>

class MouseEventListener;

namespace space_info {

using AddScreenShot = std::function<QCoro::Task<>(QString path)>;
using ScreenShotAction = std::function<void(const ScreenShotPtr&)>;
// Asks the user for a picture; the path, or "" when cancelled.
using PickFile = std::function<QString()>;

// The band across the top-right corner of a featured screenshot.
struct FeatureClipper {
    static QPainterPath getClip(QSizeF size);
};

// The add tile: a dashed 140 x 63 area that opens the file dialog, unless the list is full.
class NewScreenShotCard : public QWidget {
    Q_OBJECT

public:
    NewScreenShotCard(const ScreenShotList& list, AddScreenShot add, PickFile pick,
                      QWidget* parent = nullptr);

    bool hovered() const { return hovered_; }
    // What a click does.
    void pick();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const ScreenShotList& list_;
    AddScreenShot add_;
    PickFile pick_;
    bool hovered_ = false;
    QWidget* fill_;
};

// One screenshot: the picture with its upload progress, or with the featured band and, while
// hovered, "Set as featured" and the delete control.
class ScreenShotCard : public QWidget {
    Q_OBJECT

public:
    ScreenShotCard(ScreenShotPtr entry, QImage picture, ScreenShotAction setFeatured,
                   ScreenShotAction onDelete, QWidget* parent = nullptr);

    const ScreenShotPtr& entry() const { return entry_; }
    bool hovered() const { return hovered_; }
    // "12.5%": the progress with one decimal.
    QString progressText() const;
    void setPicture(const QImage& picture);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refreshControls();

    ScreenShotPtr entry_;
    QImage picture_;
    bool hovered_ = false;
    MouseEventListener* featureBar_ = nullptr;
    MouseEventListener* delete_ = nullptr;
};

// The grid of a dialog's screenshots: a required mark, the add tile and up to three rows of
// cards of 152 x 73. It shows the list it is given and rebuilds when told.
class ScreenShotsView : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize kCell{152, 73};
    static constexpr int kIndent = 8;

    ScreenShotsView(ScreenShotList& list, ScreenShotAction onDelete, AddScreenShot add, PickFile pick,
                    QWidget* parent = nullptr);

    void rebuild();
    void setThumbnail(const ScreenShotPtr& entry);
    QList<ScreenShotCard*> cards() const;
    NewScreenShotCard* addTile() const { return tile_; }

    // The grid's height for that many entries.
    static int heightFor(qsizetype count);
    // The top-left corner of the cell of entry `index` (the add tile is not counted).
    static QPoint cellOf(qsizetype index);

signals:
    void changed();

private:
    // The picture of an entry: its local file's, else its address's.
    static QString pictureKey(const ScreenShotEntity& entry);
    QImage pictureOf(const ScreenShotPtr& entry);

    ScreenShotList& list_;
    ScreenShotAction onDelete_;
    NewScreenShotCard* tile_;
    QList<QPointer<ScreenShotCard>> cards_;
    QHash<QString, QImage> pictures_; // by local path or address, already scaled to a card
};

} // namespace space_info
