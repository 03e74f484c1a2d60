// Frames per second of an animating page in a 1280x720 web view, the time from a change of
// the page to the engine texture showing it, and the CPU the launcher and the web engine's
// helper processes use meanwhile.
//   webview_frames [--seconds N] [--changes N]
#include "devserver/files/file_host.h"
#include "panelweb_plugin/panelweb_plugin.h"
#include "platform/engine/engine.h"
#include "platform/engine/method_channel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

constexpr QSize kViewSize(1280, 720);

// The box stays inside the view (left 140 to 940, top 60 to 460) while the background hue shifts
// by a degree each 10 ms, so the picture keeps changing from frame to frame.
constexpr char kAnimatedPage[] = R"(<!doctype html><html><body style="margin:0;overflow:hidden">
<div id="box" style="position:absolute;width:200px;height:200px;background:#36c"></div>
<script>
function step(t) {
  const box = document.getElementById('box');
  box.style.left = (540 + 400 * Math.sin(t / 500)) + 'px';
  box.style.top = (260 + 200 * Math.cos(t / 700)) + 'px';
  document.body.style.background = 'hsl(' + Math.floor(t / 10) % 360 + ',40%,20%)';
  requestAnimationFrame(step);
}
requestAnimationFrame(step);
</script></body></html>)";

// Each key press flips the page between black and white.
constexpr char kChangePage[] = R"(<!doctype html><html><body style="margin:0;background:#000">
<script>
let white = false;
document.addEventListener('keydown', function () {
  white = !white;
  document.body.style.background = white ? '#fff' : '#000';
});
</script></body></html>)";

// CPU seconds used so far by this process and by its child processes (the engine's helpers).
struct CpuTimes {
    double self = 0;
    double children = 0;
};

// Reads the text of one process's stat file: returns user plus system time in seconds and stores
// the parent's pid. With 100 ticks per second, 250 and 50 ticks give 3 s.
double ticksOf(const QByteArray& stat, int* parent) {
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // A process that ended before the read leaves too few fields; it counts as 0 s and parent
    // stays as the caller set it.
    if (fields.size() < 13) {
        return 0;
    }
    *parent = fields[1].toInt();
    // Counted from the state field after the name, 11 and 12 are user and system time.
    return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The helpers are started through the engine's zygote, so every descendant counts.
CpuTimes cpuTimes() {
    std::map<int, std::pair<int, double>> processes; // pid -> (parent, seconds)
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        QFile stat("/proc/" + entry + "/stat");
        if (number && stat.open(QIODevice::ReadOnly)) {
            int parent = 0;
            const double seconds = ticksOf(stat.readAll(), &parent);
            processes[pid] = {parent, seconds};
        }
    }
    const int self = static_cast<int>(getpid());
    CpuTimes times;
    for (const auto& [pid, process] : processes) {
        int ancestor = process.first;
        // Walks up the parents until this process, pid 1 or a pid outside the snapshot. If 100 is
        // this process, 102 started by 101 started by 100 ends at 100 and counts. The contains
        // test also keeps operator[] from inserting into the map being iterated.
        while (ancestor > 1 && ancestor != self && processes.contains(ancestor)) {
            ancestor = processes[ancestor].first;
        }
        if (pid == self) {
            times.self = process.second;
        } else if (ancestor == self) {
            times.children += process.second;
        }
    }
    return times;
}

// Calls the function the application module exports. It returns the pointer that zorvan_app_main
// stored, so the engine must have started the module first; QLibrary leaves the module loaded when
// the temporary object goes.
engine::BinaryMessenger& appMessenger(const QString& module) {
    const auto context =
        reinterpret_cast<engine::AppContext* (*)()>(QLibrary(module).resolve("webview_bench_context"));
    return context()->messenger();
}

// Turns the asynchronous answer into a plain result by running the event loop for up to 10 s.
// Returns 0 when no answer came or it held no integer.
std::int64_t createView(engine::BinaryMessenger& messenger, const QString& url) {
    std::optional<engine::MethodResponse> response;
    engine::MethodChannel(messenger, "zorvan/chromium")
        .invokeMethod("chromium_view",
                      engine::EncodableMap{{"url", url},
                                           {"width", kViewSize.width()},
                                           {"height", kViewSize.height()},
                                           {"left", 0},
                                           {"top", 0},
                                           {"dpr", 1.0}},
                      [&](engine::MethodResponse answer) { response = std::move(answer); });
    (void)QTest::qWaitFor([&] { return response.has_value(); }, 10000);
    const std::optional<std::int64_t> id = response ? response->value().integerValue() : std::nullopt;
    return id.value_or(0);
}

// Sends without a response handler; the 200 ms of event loop give the request time to take effect.
void destroyView(engine::BinaryMessenger& messenger, std::int64_t id) {
    engine::MethodChannel(messenger, "zorvan/chromium").invokeMethod("destroy_view", id);
    QTest::qWait(200);
}

// A missing frame gives 0, which differs from opaque black (0xff000000).
QRgb centre(const QImage& frame) {
    return frame.isNull() ? 0 : frame.pixel(frame.width() / 2, frame.height() / 2);
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

int argument(const QStringList& arguments, const QString& name, int fallback) {
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1].toInt() : fallback;
}

} // namespace

int main(int argc, char** argv) {
    // Runs before QApplication exists: a result of 0 or more ends the process here, before it
    // opens a window or starts a measurement.
    if (PanelWebExecuteProcess() >= 0) {
        return 0;
    }
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int seconds = argument(arguments, "--seconds", 5);
    const int changes = argument(arguments, "--changes", 30);

    QTemporaryDir pages;
    for (const auto& [name, content] :
         {std::pair{"animated.html", kAnimatedPage}, std::pair{"change.html", kChangePage}}) {
        QFile file(pages.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) < 0) {
            std::fprintf(stderr, "webview_frames: cannot write %s\n", name);
            return 1;
        }
    }
    devserver::FileHost files(pages.path());
    if (!files.start()) {
        std::fprintf(stderr, "webview_frames: the file host did not start\n");
        return 1;
    }

    const QString module = QStringLiteral(WEBVIEW_BENCH_APP_PATH);
    auto engine = engine::Engine::create({pages.path(), module, {}}, kViewSize);
    if (!engine) {
        std::fprintf(stderr, "webview_frames: the engine did not start\n");
        return 1;
    }
    PanelWebRegisterWithRegistrar(&engine->registrarForPlugin("PanelWeb"));
    engine->view()->show();
    engine::BinaryMessenger& messenger = appMessenger(module);
    engine::TextureRegistrar& textures = engine->textureRegistrar();

    // Frames per second of the animating page, after it has settled.
    const std::int64_t animated = createView(messenger, files.url("animated.html").toString());
    int frames = 0;
    const auto counter = QObject::connect(&textures, &engine::TextureRegistrar::frameReady,
                                          [&](qint64 id) { frames += id == animated ? 1 : 0; });
    (void)QTest::qWaitFor([&] { return frames > 10; }, 60000);
    // Start-up is kept out of the figure: after more than 10 frames, or 60 s, one further second
    // passes before the count restarts at 0.
    QTest::qWait(1000);
    frames = 0;
    const CpuTimes before = cpuTimes();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(seconds * 1000);
    // The measured time, not the requested one, is the divisor, since qWait can run over.
    const double elapsed = static_cast<double>(clock.elapsed()) / 1000.0;
    const CpuTimes after = cpuTimes();
    const int counted = frames;
    QObject::disconnect(counter);
    destroyView(messenger, animated);

    // From a key press that changes the page to the texture showing the change.
    const std::int64_t changing = createView(messenger, files.url("change.html").toString());
    (void)QTest::qWaitFor([&] { return textures.frame(changing).width() == kViewSize.width(); }, 60000);
    // A page that does not change: what keeping the view alive costs.
    QTest::qWait(500);
    const CpuTimes idleBefore = cpuTimes();
    QElapsedTimer idleClock;
    idleClock.start();
    QTest::qWait(3000);
    const CpuTimes idleAfter = cpuTimes();
    const double idleElapsed = static_cast<double>(idleClock.elapsed()) / 1000.0;
    // Gives the view focus before the first key is sent; the wait below gives the message time to
    // arrive.
    messenger.send("zorvan/chromium",
                   engine::method_codec::encodeMethodCall(
                       {"view_focus_changed", engine::EncodableMap{{"id", changing}, {"focused", true}}}));
    QTest::qWait(100);
    std::vector<double> latencies;
    QWindow* window = engine->view()->windowHandle();
    for (int change = 0; change < changes; ++change) {
        // Each press flips the page between two colours, so any difference from the colour before
        // the press means the change has arrived.
        const QRgb was = centre(textures.frame(changing));
        QElapsedTimer latency;
        latency.start();
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            // clock still runs from the frame measurement, so the timestamps keep rising from key
            // to key, with 1000 ms added.
            key.setTimestamp(static_cast<quint64>(clock.elapsed()) + 1000);
            QCoreApplication::sendEvent(window, &key);
        }
        // The time includes qWaitFor's polling interval. A change not seen within 5 s adds no
        // value and shows up in the printed "seen" count.
        if (QTest::qWaitFor([&] { return centre(textures.frame(changing)) != was; }, 5000)) {
            latencies.push_back(static_cast<double>(latency.nsecsElapsed()) / 1e6);
        }
        QTest::qWait(100);
    }
    destroyView(messenger, changing);

    // Percent of one core: 1.5 CPU seconds over 5 s is 30%, and several busy threads can exceed
    // 100%.
    const double selfCpu = 100.0 * (after.self - before.self) / elapsed;
    const double helperCpu = 100.0 * (after.children - before.children) / elapsed;
    std::printf("view %dx%d, animating page for %.1f s\n", kViewSize.width(), kViewSize.height(), elapsed);
    std::printf("frames per second into the texture: %.1f (target >= 30)\n", counted / elapsed);
    std::printf("cpu: launcher %.0f%% of a core, engine helpers %.0f%%, together %.0f%%\n", selfCpu,
                helperCpu, selfCpu + helperCpu);
    std::printf("cpu with a still page: launcher %.0f%%, engine helpers %.0f%%\n",
                100.0 * (idleAfter.self - idleBefore.self) / idleElapsed,
                100.0 * (idleAfter.children - idleBefore.children) / idleElapsed);
    std::printf("page change to texture: median %.1f ms, p95 %.1f ms, max %.1f ms (%zu of %d changes seen)\n",
                percentile(latencies, 0.5), percentile(latencies, 0.95), percentile(latencies, 1.0),
                latencies.size(), changes);

    // The engine the plugin was registered with is destroyed before the plugin's own shutdown.
    engine.reset();
    PanelWebTerminate();
    // 2 marks a missed frame rate, 1 a failed setup; latency and CPU do not affect the result.
    return counted / elapsed >= 30 ? 0 : 2;
}
