#pragma once

#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/alerts.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QScrollArea;

// Asks whether the published version is to be replaced; each answer closes that dialog first.
using ConfirmReplace = std::function<void(QWidget* context, GamePtr game, std::function<void()> onConfirm,
                                          std::function<void()> onCancel)>;

// What one checkout works on. It outlives the dialog: a grant or publish under way when the
// dialog closes still ends, but its result changes nothing on screen.
struct CheckoutSetup {
    MainPageStore* store = nullptr;
    GamePtr game;
    bool hasPublished = false;
    QList<std::shared_ptr<GameAssetItem>> items;
    std::function<void()> onDone;
    ConfirmReplace confirmReplace;
    // Where the dialog was opened from; the replace confirmation and its toast show there.
    QPointer<QWidget> context;
};

// The scrolling list of the items, 675 x 294; it moves only on wheel events.
class AssetListView : public QWidget {
    Q_OBJECT

public:
    AssetListView(double width, double height, const QList<std::shared_ptr<GameAssetItem>>& items,
                  QWidget* parent = nullptr);

    QScrollArea* scrollArea() const { return area_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QScrollArea* area_;
};

// The "Checkout" dialog: the unpaid items, their total and "Pay", which grants the items and
// then publishes the space (after asking, when a published version would be replaced).
class CheckoutView : public AlertPanel {
    Q_OBJECT

public:
    explicit CheckoutView(CheckoutSetup setup, QWidget* parent = nullptr);

    // The sum of the prices in list order, from 0.
    double calculateTotalPrice() const;
    static QString totalText(double total);

    bool paying() const { return paying_; }
    void pay();
    void close();
    // The busy face in place of "Pay" while paying.
    void setPaying(bool paying);

    struct Flow;

private:
    std::shared_ptr<Flow> flow_;
    bool paying_ = false;
    QWidget* payButton_ = nullptr;
    QWidget* busyButton_ = nullptr;
};
