#pragma once

#include "app/kestrane/proto/gateway.pb.h"

#include <QImage>
#include <QWidget>
#include <memory>

// One purchasable asset as a row 80 high: its picture in an 80 x 80 box, its name, and at the
// right end its price with one decimal, or "Free".
class AssetItemView : public QWidget {
    Q_OBJECT

public:
    explicit AssetItemView(std::shared_ptr<GameAssetItem> item, double width = 675,
                           QWidget* parent = nullptr);

    // "Free" for a price of exactly 0, else the price with exactly one decimal ("3.0", "2.5").
    static QString priceText(double price);
    const QImage& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<GameAssetItem> item_;
    QImage picture_;
};
