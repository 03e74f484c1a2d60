#pragma once

#include "app/view/main_view/store/main_page_store.h"
#include "app/view/space/version_actions.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;

enum class SpaceStatus { Draft, Published, Deprecate, Rejected };

// "DRAFT", "PUBLISHED" and "DEPRECATED" have their own status; any other text is a rejection.
SpaceStatus spaceStatus(const std::string& status);
// "SpaceStatus." followed by the value's name.
QString toString(SpaceStatus status);

// The 17 x 17 hint beside a rejected version: while the pointer is over it a tooltip shows
// the rejection reason.
class RejectedHint : public QWidget {
    Q_OBJECT

public:
    explicit RejectedHint(GamePtr game, QWidget* parent = nullptr);
    ~RejectedHint() override;
    QWidget* tooltip() const { return tooltip_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showTooltip();
    void removeTooltip();

    GamePtr game_;
    QPointer<QWidget> tooltip_;
};

// One row of the space page's version list: thumbnail with the status, the time of the last
// change, and the actions the status allows. The status is decided once, from the version
// the card was made with.
class SpaceStateCard : public QWidget {
    Q_OBJECT

public:
    // `webSite`: the web site of the current environment, for the published link.
    SpaceStateCard(MainPageStore& store, double width, double height, VersionCardData data, QString webSite,
                   QWidget* parent = nullptr);

    SpaceStatus status() const { return status_; }
    bool hovered() const { return hovered_; }
    const VersionCardData& data() const { return data_; }

    // The name of the version's first scene, or empty for a version without scenes.
    static QString firstSceneName(const Game& game);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void buildButtons(QHBoxLayout* row);
    QWidget* backupButton();
    QWidget* shareButton(std::function<void()> onTap);
    void showPublishControl(bool busy);
    QCoro::Task<> edit();
    QCoro::Task<> copyLink();
    void sharePublished();
    void setHovered(bool hovered);

    MainPageStore& store_;
    VersionCardData data_;
    QString webSite_;
    SpaceStatus status_;
    bool hovered_ = false;
    QWidget* hoverIcon_ = nullptr;
    QWidget* publishSlot_ = nullptr;
};
