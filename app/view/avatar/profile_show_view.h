#pragma once

#include "app/kestrane/proto/gateway.pb.h"
#include "app/wemble/proto/relationship.pb.h"

#include <QImage>
#include <QWidget>

// The presence line: a coloured dot and "Online" or "Offline".
class StatusWidget : public QWidget {
    Q_OBJECT

public:
    explicit StatusWidget(Wemble::UserStateType type, QWidget* parent = nullptr);

    static QRgb dotColor(Wemble::UserStateType type);
    static QString label(Wemble::UserStateType type);
};

// A user's picture in a 120 x 120 circle with a light border: the avatar address as a network
// picture, or the default avatar when the user has none. A picture that fails leaves it empty.
class InnerAvatar : public QWidget {
    Q_OBJECT

public:
    explicit InnerAvatar(const User& user, QWidget* parent = nullptr);

    const QImage& picture() const { return picture_; }

signals:
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setPicture(const QImage& picture);

    QImage picture_;
};

namespace avatar_picture {

inline constexpr const char* kDefaultAvatar = "./assets/images/avatar.png";

// Starts loading the picture of an avatar address (the default asset for an empty one) and
// hands it to `apply` while `receiver` lives; a picture that fails is logged and not applied.
void load(QWidget* receiver, const QString& avatar, std::function<void(const QImage&)> apply);

// Fills the circle in `rect` with the picture: covering it (cropped) or stretched to it.
void paintInCircle(QPainter& painter, const QRectF& rect, const QImage& picture, bool cover);

} // namespace avatar_picture
