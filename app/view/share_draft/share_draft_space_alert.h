#pragma once

#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/alerts.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

class QLabel;
class IconWidget;

namespace share_draft_space_alert {

// Shows the share dialog of a draft version over the navigator of `context` behind a
// transparent barrier that clicks never close, and returns at once. A new link is written into
// `game`, so its other holders see it too.
void showShareDraftSpaceAlert(QWidget* context, GamePtr game);

// "https://", the web host with the environment's prefix after its first label,
// "/app/spaces/draft/" and the share id, percent-encoded.
QString shareLink(const QString& webHost, const QString& environment, const QString& guid);

} // namespace share_draft_space_alert

// The dialog's panel: the link of the draft, "Copy link", and the control that asks for a new link.
class ShareDraftSpaceView : public AlertPanel {
    Q_OBJECT

public:
    ShareDraftSpaceView(MainPageStore& store, GamePtr game, QString webHost, QString environment,
                        QWidget* parent = nullptr);
    ~ShareDraftSpaceView() override;

    QString getShareLink() const;
    QString title() const;
    bool refreshing() const { return refreshing_; }
    bool linkValid() const { return linkValid_; }
    // The tooltip of the refresh control while the pointer is over it.
    QWidget* tooltip() const { return overlayEntry_; }

    // A press of the refresh control: asks for a new share id unless one is on its way.
    void refresh();
    // A press of "Copy link". A draft without a share id gets one first: a link without an id
    // is never copied.
    void copyLink();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> refreshGuid();
    void rebuild();
    void showTooltip();
    void removeTooltip();

    MainPageStore& store_;
    GamePtr game_;
    QString webHost_;
    QString environment_;
    QString displayName_;
    bool refreshing_ = false;
    bool linkValid_ = true;
    bool copyAfterRefresh_ = false;
    QLabel* titleLabel_ = nullptr;
    QLabel* link_ = nullptr;
    QLabel* error_ = nullptr;
    IconWidget* refreshControl_ = nullptr;
    QPointer<QWidget> overlayEntry_;
};
