#pragma once

#include <QImage>
#include <QWidget>

class GlobalStore;

// The signed-in user's small avatar button: a 42 x 42 circle, its border yellow while selected,
// holding the user's picture in a white circle. It follows the store's current user; what a
// click does is its owner's.
class AvatarView : public QWidget {
    Q_OBJECT

public:
    AvatarView(GlobalStore& store, bool selected, QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    const QImage& picture() const { return picture_; }

signals:
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showAvatarOf(const QString& avatar);

    bool selected_;
    QImage picture_;
    QString shownAvatar_;
};
