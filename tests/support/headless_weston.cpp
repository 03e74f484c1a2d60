#include "tests/support/headless_weston.h"

#include "tests/support/wait_until.h"

#include <QFile>
#include <QRegularExpression>
#include <QUuid>

HeadlessWeston::HeadlessWeston(const QString& runtimeFolder, int scale)
    : runtimeFolder_(runtimeFolder), socket_("weston-" + QUuid::createUuid().toString(QUuid::Id128).left(8)) {
    QFile::setPermissions(runtimeFolder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtimeFolder_);
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("DISPLAY");
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(runtimeFolder_ + "/weston.log");
    // --debug opens the debug protocol that the scene graph is read through.
    process_.start("weston", {"--backend=headless-backend.so", "--no-config", "--idle-time=0", "--debug",
                              QStringLiteral("--width=%1").arg(kOutputSize.width()),
                              QStringLiteral("--height=%1").arg(kOutputSize.height()),
                              QStringLiteral("--scale=%1").arg(scale), "--socket=" + socket_});
    if (!process_.waitForStarted(5000)) {
        failure_ = "weston cannot be started: " + process_.errorString();
        return;
    }
    // Listening once the shell's panel is on the output.
    const bool ready = test_wait::until([this] {
        if (process_.state() == QProcess::NotRunning) {
            return true;
        }
        return sceneGraph().contains("panel for output");
    });
    if (!ready || process_.state() == QProcess::NotRunning) {
        QFile log(runtimeFolder_ + "/weston.log");
        failure_ = "weston did not start listening: " +
                   (log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(2000)) : "no log");
    }
}

HeadlessWeston::~HeadlessWeston() {
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished();
    }
}

void HeadlessWeston::addClientEnvironment(QProcessEnvironment& environment) const {
    environment.insert("XDG_RUNTIME_DIR", runtimeFolder_);
    environment.insert("WAYLAND_DISPLAY", socket_);
    environment.insert("QT_QPA_PLATFORM", "wayland");
    environment.remove("DISPLAY");
    // The headless back end has no seat, and Qt's Wayland input method then fails on keys typed
    // into a text field; the compose input method needs no seat.
    environment.insert("QT_IM_MODULE", "compose");
}

QString HeadlessWeston::sceneGraph() const {
    QProcess probe;
    QProcessEnvironment client = QProcessEnvironment::systemEnvironment();
    addClientEnvironment(client);
    probe.setProcessEnvironment(client);
    probe.start("weston-debug", {"scene-graph"});
    if (!probe.waitForFinished(5000)) {
        probe.kill();
        probe.waitForFinished();
        return {};
    }
    return QString::fromUtf8(probe.readAllStandardOutput());
}

QList<QRect> HeadlessWeston::toplevelsOf(qint64 pid) const {
    // "View 0 (role xdg_toplevel, PID 123, ...):" followed by "position: (x1, y1) -> (x2, y2)".
    static const QRegularExpression view(
        R"(View \d+ \(role xdg_toplevel, PID (\d+),[^\n]*\n\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\))");
    QList<QRect> found;
    const QString graph = sceneGraph();
    for (auto match = view.globalMatch(graph); match.hasNext();) {
        const auto m = match.next();
        if (m.captured(1).toLongLong() == pid) {
            found.append(QRect(QPoint(m.captured(2).toInt(), m.captured(3).toInt()),
                               QPoint(m.captured(4).toInt() - 1, m.captured(5).toInt() - 1)));
        }
    }
    return found;
}
