#pragma once

#include "app/utils/uvk/uvk.h"
#include "app/uvk_zorvan/packet.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <thread>

namespace uvk {

// The creation tool's text within the delivered bytes (UTF-8, decoded lossily), or none when
// no 0 byte closes it there.
std::optional<QString> readStudioText(const uint8_t* data, uint32_t length);

// One blocked reader thread per pipe. The library calls back on the reader's own thread; the
// callbacks only hand copies to the main thread, where the handlers run in the order the
// messages arrived. Malformed messages are dropped there and then, with a log line that
// quotes nothing of them.
class PipeReaders : public QObject {
public:
    using StudioHandler = std::function<void(const QString& text)>;
    using LauncherHandler = std::function<void(const IncomingCall& call)>;

    PipeReaders(StudioHandler onStudioText, LauncherHandler onLauncherCall);
    // Stops and joins the readers.
    ~PipeReaders() override;

    // Starts both readers; each reads until its pipe is stopped or the library gives up on it.
    void start();
    // Makes both readers return and waits for them; later calls do nothing.
    void stop();

private:
    static void onStudioMessage(const uint8_t* data, uint32_t length);
    static void onLauncherMessage(const uint8_t* data, uint32_t length);
    void read(int32_t pipe, void (*callback)(const uint8_t*, uint32_t));

    StudioHandler onStudioText_;
    LauncherHandler onLauncherCall_;
    std::thread studio_;
    std::thread launcher_;
};

} // namespace uvk
