#pragma once

#include "app/view/main_view/store/main_page_store.h"
#include "app/widgets/elided_text.h"

#include <QImage>
#include <QWidget>
#include <functional>

class HoverControl;

// The three dots that open the space's drop-down: white while hovered, 60 % white otherwise.
class EllipseWidget : public QWidget {
    Q_OBJECT

public:
    explicit EllipseWidget(std::function<void()> onTap, QWidget* parent = nullptr);
    bool hovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> onTap_;
    bool hovered_ = false;
};

// The top of the space page: banner and thumbnail of the cover, the name, id with its copy
// icon, creation time, and in the corner the edit icon (not for a space without content) and
// the more button.
class SpaceHeader : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> onEdit;
        std::function<void()> onMore;
    };

    // `name` holds the space's name and keeps its elisions for the next header.
    SpaceHeader(GamePtr game, elided_text::ElidedText& name, bool emptyGame, QSize size, double bannerHeight,
                Actions actions, QWidget* parent = nullptr);

    static QFont nameFont();

    EllipseWidget* moreButton() const { return more_; }
    QWidget* cornerBox() const { return corner_; }
    // The cover address: the first default featured picture's, else the main image's.
    static QString coverUrl(const Game& game);
    const QImage& cover() const { return cover_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void copyId();

    GamePtr game_;
    double bannerHeight_;
    bool hasCover_;
    QImage cover_;
    QImage thumbnail_;
    EllipseWidget* more_ = nullptr;
    QWidget* corner_ = nullptr;
};
