#pragma once

#include "app/kestrane/proto/gateway.pb.h"
#include "app/view/my_spaces/my_spaces_context.h"
#include "app/widgets/elided_text.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class ColoredIcons;
class QLabel;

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

// One of the user's spaces in the My Spaces grid: cover, status badge and name bar. While the
// pointer is over it, the name bar offers deleting the space and (unless it is empty) editing
// its Space Info, each icon with its tooltip.
class ProjectCard : public QWidget {
    Q_OBJECT

public:
    ProjectCard(GamePtr game, double width, double coverHeight, double nameBarHeight,
                std::function<void()> onTap, MainPageStore& store, ShowEditSpaceInfo showEditSpaceInfo,
                QWidget* parent = nullptr);
    ~ProjectCard() override;

    const GamePtr& game() const { return game_; }
    // Shows another space on this card (the grid reuses its cards while scrolling).
    void showSpace(GamePtr game, std::function<void()> onTap);

    const QImage& cover() const { return cover_; }
    bool hovered() const { return hovered_; }
    // The tooltip entries now shown ("Delete Space", "Edit Space Info").
    QWidget* deleteTooltip() const { return deleteTooltip_; }
    QWidget* editTooltip() const { return editTooltip_; }

    // Shows the space's saved values: handed to the Space Info editor.
    void editInfoCallback();
    // Moves the tooltips along with the card (after the grid scrolled).
    void placeTooltips();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHovered(bool hovered);
    void showName();
    void loadCover();
    void deleteSpace();
    QWidget* makeTooltip(const QString& text, int width, int arrowX, QPoint offset);
    void removeTooltips();

    GamePtr game_;
    double coverHeight_;
    std::function<void()> onTap_;
    MainPageStore& store_;
    ShowEditSpaceInfo showEditSpaceInfo_;
    bool hovered_ = false;
    QLabel* name_ = nullptr;
    // The space's name at the two widths of the name bar, each elided once per name.
    elided_text::ElidedText nameText_{QFont(), elided_text::Cut::anywhere};
    QWidget* badge_ = nullptr;
    QWidget* deleteIcon_ = nullptr;
    QWidget* editIcon_ = nullptr;
    QPointer<QWidget> deleteTooltip_;
    QPointer<QWidget> editTooltip_;
    QString coverUrl_;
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
