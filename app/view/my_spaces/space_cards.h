#pragma once

#include "app/kestrane/proto/gateway.pb.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>

class ColoredIcons;

// The status of a space as its card shows it.
enum class ProjectStatus { Draft, Published, Deprecated, Rejected };

// "DRAFT", "PUBLISHED" and "DEPRECATED" by exact match; anything else counts as rejected.
ProjectStatus projectStatus(const std::string& status);
// "ProjectStatus." followed by the value's name.
QString toString(ProjectStatus value);

// The badge over a card's cover: icon and status text on black, two corners rounded.
class ProjectStateView : public QWidget {
    Q_OBJECT

public:
    explicit ProjectStateView(ProjectStatus status, QWidget* parent = nullptr);

    static QString text(ProjectStatus status);
    static int badgeWidth(ProjectStatus status);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProjectStatus status_;
};

// One of the user's spaces in the My Spaces grid: cover, status badge and name bar.
class ProjectCard : public QWidget {
    Q_OBJECT

public:
    ProjectCard(std::shared_ptr<Game> game, double width, double coverHeight, double nameBarHeight,
                std::function<void()> onTap, QWidget* parent = nullptr);

    const QImage& cover() const { return cover_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::shared_ptr<Game> game_;
    double coverHeight_;
    std::function<void()> onTap_;
    QImage cover_;
};

// The first tile of the grid, which starts the creation of a new space.
class NewSpaceCard : public QWidget {
    Q_OBJECT

public:
    NewSpaceCard(double width, double height, std::function<void()> onTap, QWidget* parent = nullptr);

    bool hovered() const { return hovered_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHovered(bool hovered);

    std::function<void()> onTap_;
    bool hovered_ = false;
    QWidget* fill_ = nullptr;
};
