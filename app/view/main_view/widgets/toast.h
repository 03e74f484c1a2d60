#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
#include "app/view/main_view/widgets/navigator.h"

enum class NotificationType { success, warning };

// "NotificationType." followed by the value's name.
QString toString(NotificationType type);

// The toast's face: a black pill 44 high with the type's icon and one line of white text.
class NotificationView : public QWidget {
    Q_OBJECT

public:
    NotificationView(double width, double height, const QString& text, NotificationType type,
                     QWidget* parent = nullptr);

    QString text() const { return text_; }
    NotificationType type() const { return type_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    NotificationType type_;
};

// One toast on screen: shown at once at full opacity, faded out after its show time, then removed.
class SingleToast {
public:
    void toast(QWidget* context, int showTime, const QString& text, NotificationType type, double width);
    // Removes this toast's entry at once, if it has one.
    void closeToastCallback();

    bool visible() const { return visible_; }
    // The overlay entry that draws it; null before it is shown and after it is removed.
    QWidget* entry() const { return entry_; }

private:
    void hide();

    QPointer<PlacedEntry> entry_;
    QPointer<QGraphicsOpacityEffect> opacity_;
    bool visible_ = false;
    int showTime_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The one transient message of the application; a new toast replaces the one on screen.
class Toast {
public:
    // Shows `text` as the only toast over the navigator that holds `context` (the global one for
    // null). Returns at once.
    static void toast(QWidget* context, const QString& text, NotificationType type, double width,
                      int showTime = 2000);
    // Removes the current toast at once, if there is one.
    static void closeToastCallback();
    // The toast most recently started, or null.
    static SingleToast* singleToast();

    // Length of the fade-out in milliseconds (400); tests shorten it.
    static int fadeOutMs();
    static void setFadeOutMs(int ms);
};
