#pragma once

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

// A Wayland compositor of a test's own: Debian's weston on its headless back end, with one
// 1600x1000 output (of scale 1 unless asked otherwise) and the desktop shell, listening in a runtime folder
// the test gives it. What it shows is read back through its debug protocol (its scene graph), as the
// compositor sees it.
class HeadlessWeston {
public:
    static constexpr QSize kOutputSize{1600, 1000};

    explicit HeadlessWeston(const QString& runtimeFolder, int scale = 1);
    ~HeadlessWeston();

    HeadlessWeston(const HeadlessWeston&) = delete;
    HeadlessWeston& operator=(const HeadlessWeston&) = delete;

    // Empty once it listens; otherwise why it could not start.
    QString failure() const { return failure_; }

    // Its socket's name in the runtime folder.
    QString socketName() const { return socket_; }

    // What a client of this compositor needs in its environment (the native Wayland platform).
    void addClientEnvironment(QProcessEnvironment& environment) const;

    // Where the compositor shows the top-level windows of the process, in the output's
    // coordinates; minimised or unmapped windows are not shown.
    QList<QRect> toplevelsOf(qint64 pid) const;

private:
    // The compositor's scene graph as its debug client prints it; empty when it cannot be read.
    QString sceneGraph() const;

    QString runtimeFolder_;
    QString socket_;
    QString failure_;
    QProcess process_;
};
