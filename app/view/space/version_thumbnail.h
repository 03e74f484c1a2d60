#pragma once

#include "app/kestrane/proto/gateway.pb.h"

#include <QImage>
#include <QWidget>

enum class SpaceStatus;

// The 100 x 64 picture of a version: its cover in the upper 100 x 45 part under a dark layer
// with the status icon, and the status label on a bar at the bottom.
class VersionThumbnail : public QWidget {
    Q_OBJECT

public:
    VersionThumbnail(const Game& game, SpaceStatus status, QWidget* parent = nullptr);

    const QImage& cover() const { return cover_; }
    QString label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage cover_;
    QString label_;
};
