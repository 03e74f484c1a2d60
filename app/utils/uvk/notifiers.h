#pragma once

#include <QObject>
#include <QString>

// A process-wide value whose listeners hear of each change at once, in the writer's call.
// Listeners connect to `changed` with a context object, so they go with their page.
class BoolNotifier : public QObject {
    Q_OBJECT
public:
    bool value() const { return value_; }
    // Its value carries no meaning for the listeners of a flip, only the change does.
    void flip();

signals:
    void changed(bool value);

private:
    bool value_ = false;
};

class TextNotifier : public QObject {
    Q_OBJECT
public:
    const QString& value() const { return value_; }
    // Listeners hear only of a value that differs from the current one.
    void setValue(const QString& value);

signals:
    void changed(const QString& value);

private:
    QString value_;
};

namespace uvk {

// Flipped once per "Save" of the creation tool; the My Spaces page reloads on each change.
BoolNotifier& saveNotifier();

} // namespace uvk

namespace space_view {

// The id of the space the creation tool saved, then "" again; the space page listens.
TextNotifier& gameIdNotifier();

} // namespace space_view
