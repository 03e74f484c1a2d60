/*
 * Starts the library and connects its two pipes to the rest of the launcher. Texts from pipe 0
 * become notifier changes; calls from pipe 1 are looked up by name in the methods table and run as
 * coroutines whose answers go back to the peer that asked. One static Bridge owns the table and
 * the readers, and the file-level pointer to it stays null until initialize() has succeeded, which
 * is how the other functions know whether there is anything to stop or tell. The crash log
 * functions work without the bridge.
 */
#include "app/utils/uvk/uvk.h"

#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "app/utils/spawn.h"
#include "app/utils/uvk/notifiers.h"
#include "app/utils/uvk/pipe_readers.h"
#include "app/uvk_zorvan/bindings.h"
#include "app/uvk_zorvan/bridge.h"
#include "platform/engine/method_channel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace uvk {

namespace {

constexpr char kChannel[] = "vesprin/concomitance";
constexpr char kWindowClosed[] = "window_closed";

// Runs before bindings::initialize(), so the library finds its settings in place when it starts.
void giveSettings() {
    bindings::contextSet("uvk.pipes.id.range.begin", "0");
    bindings::contextSet("uvk.pipes.id.range.end", "1048576");
    bindings::contextSet("uvk.pipes.beta.host", "true");
    bindings::contextSet("uvk.pipes.beta.amount", "2");
    bindings::contextSet("uvk.crash.log_file_path", crashLogPath());
    bindings::contextSet("uvk.crash.recovered", "true");
}

QString requiredText(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    // An absent key gives an undefined value, which is no string either, so a missing field and
    // one of the wrong type fail alike.
    if (!value.isString()) {
        throw std::runtime_error(std::string("creation-tool message: \"") + key + "\" is not a text");
    }
    return value.toString();
}

// Announces a saved space: My Spaces reloads on the flip, the space page sees the id and then
// the empty text.
void handleStudioText(const QString& text) {
    logger::log("receive message from studio: " + logger::outside(text));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw std::runtime_error("creation-tool message is not a JSON object");
    }
    const QJsonObject message = document.object();
    // Checked before "gameId" is read, so messages with another name need not carry one.
    if (requiredText(message, "name") != "Save") {
        return;
    }
    // Read before the flip: a "Save" without a text id throws while no listener has been told
    // anything yet.
    const QString gameId = requiredText(message, "gameId");
    saveNotifier().flip();
    space_view::gameIdNotifier().setValue(gameId);
    // setValue ignores a value equal to the current one, so without this reset a second save of
    // the same space would go unheard. Saving "7" twice gives the changes "7", "", "7", "".
    space_view::gameIdNotifier().setValue(QString());
}

// Only the id and the method's name are printed: arguments carry chat texts.
void printCall(const IncomingCall& call) {
    const QByteArray line = QString("id=%1, name=%2\n").arg(call.id).arg(call.name).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

// Takes both parameters by value: the coroutine frame keeps its own copies while the method is
// suspended, after serveCall and its references are gone.
QCoro::Task<> serve(BridgeMethod method, IncomingCall call) {
    std::optional<Json> answer;
    try {
        QCoro::Task<Json> running = method.run(call.arguments, call.peer);
        Json value = co_await running;
        // A `later` method answers even with null, an `atOnce` method only with a value that is
        // not null, and a `none` method not at all. On failure the null check does not apply:
        // `atOnce` and `later` both send failureValue as it is.
        const bool answered = method.answer == BridgeMethod::Answer::later ||
                              (method.answer == BridgeMethod::Answer::atOnce && !value.is_null());
        if (answered) {
            answer = std::move(value);
        }
    } catch (...) {
        logger::log("bridge method " + logger::outside(call.name) +
                        " failed: " + logger::outside(errorText(std::current_exception())),
                    LogLevel::error);
        if (method.answer != BridgeMethod::Answer::none) {
            answer = method.failureValue;
        }
    }
    // Sent outside the try block, so an exception from sendAnswer leaves the coroutine instead of
    // leading to a second answer with the failure value.
    if (answer) {
        bindings::sendAnswer(call.peer, call.id, *answer);
    }
}

class Bridge : public QObject {
public:
    Bridge(engine::BinaryMessenger& messenger, BridgeMethods methods)
        : methods_(std::move(methods)),
          readers_(guardedStudioText, [this](const IncomingCall& call) { serveCall(call); }) {
        engine::MethodChannel channel(messenger, kChannel);
        channel.setMethodCallHandler(
            [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
                if (call.method == kWindowClosed) {
                    readers_.stop();
                }
                // Every method on this channel gets a success, whatever its name. For
                // "window_closed" it is sent only after stop() has joined the readers, so the
                // reply means that reading has ended.
                result->success();
            });
        if (QCoreApplication* app = QCoreApplication::instance()) {
            connect(app, &QCoreApplication::aboutToQuit, this, [this] { readers_.stop(); });
        }
        readers_.start();
    }

    void stopReaders() { readers_.stop(); }

private:
    // A malformed text ends its own handling only; later texts are handled as usual.
    static void guardedStudioText(const QString& text) {
        try {
            handleStudioText(text);
        } catch (...) {
            spawn_detail::reportUncaught(std::current_exception(),
                                         QStringLiteral("receive message from studio"));
        }
    }

    // The first method with the call's name wins, so a later duplicate in the table would not run.
    // A name that is not in the table is printed but gets no answer.
    void serveCall(const IncomingCall& call) {
        printCall(call);
        for (const BridgeMethod& method : methods_) {
            if (method.name == call.name) {
                // A method that suspends does not hold up the calls behind it, so answers can
                // leave in another order than the calls came; the call's id ties them together.
                spawn(serve(method, call), "bridge method " + call.name);
                return;
            }
        }
    }

    // Declared before readers_ and therefore destroyed after it, so the table outlives the reader
    // threads.
    BridgeMethods methods_;
    PipeReaders readers_;
};

// Made after the library has started, so it is destroyed (its readers joined) before the
// library's own pipes go at exit.
Bridge* bridge = nullptr;

} // namespace

void initialize(engine::BinaryMessenger& messenger, BridgeMethods methods) {
    if (bridge != nullptr) {
        throw std::logic_error("the development-kit bridge is already started");
    }
    giveSettings();
    bindings::initialize();
    static Bridge started(messenger, std::move(methods));
    // Set last, so an initialize() that threw on the way leaves the pointer null and a later
    // attempt is not refused.
    bridge = &started;
}

QString crashLogPath() { return QDir(path::applicationSupportDirectory()).filePath("crash.log"); }

std::optional<QString> processCrashLog() {
    try {
        QFile file(crashLogPath());
        if (!file.exists()) {
            return std::nullopt;
        }
        // Stays empty when the file cannot be opened; the caller then gets an empty text rather
        // than none, and still learns that a crash log existed.
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly)) {
            bytes = file.readAll();
            file.close();
        } else {
            logger::log("cannot read the crash log: " + file.errorString());
        }
        // A failed delete is only logged, and the text is still returned, so the next call finds
        // the same log again.
        if (!file.remove()) {
            logger::log("cannot delete the crash log: " + file.errorString());
        }
        return QString::fromUtf8(bytes);
    } catch (...) {
        logger::log("crash log: " + errorText(std::current_exception()));
        return std::nullopt;
    }
}

void sendLogoutMessage() {
    if (bridge == nullptr) {
        return;
    }
    const QByteArray logout = R"({"name":"Logout"})";
    const NativeBuffer text = bindings::toNativeText(QString::fromLatin1(logout));
    // The text is 17 ASCII characters, so one byte each, and the closing 0 byte makes the length
    // 18.
    const auto length = static_cast<int32_t>(logout.size() + 1);
    bindings::exhale(kStudioPipe, text.get(), length);
    bindings::exhale(kLauncherPipe, text.get(), length);
}

void stopReaders() {
    if (bridge != nullptr) {
        bridge->stopReaders();
    }
}

} // namespace uvk
