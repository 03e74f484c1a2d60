#pragma once

#include "platform/common/file_descriptor.h"
#include "platform/uvk/frame_reader.h"
#include "platform/uvk/uvk.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace uvk {

// One pipe: a Unix domain socket carrying length-prefixed messages to one peer of this user.
// In host mode it listens and takes the newest peer; in client mode it is connected once.
class Pipe {
public:
    // Listens at path (a new socket file, mode 0600). Throws std::system_error.
    static std::unique_ptr<Pipe> host(const std::string& path);
    // Connects to a host listening at path. Throws std::system_error.
    static std::unique_ptr<Pipe> connectTo(const std::string& path);

    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    const std::string& path() const { return path_; }
    bool isClient() const { return !listening_.isValid(); }
    int32_t inhale(uvk_inhale_callback callback);
    void stop();
    void exhale(const uint8_t* bytes, uint32_t length, std::chrono::milliseconds timeout);
    // Each peer connection gets the next serial, from 1; read from an inhale callback, it names
    // the peer that sent the message.
    uint64_t peerSerial();
    // As exhale, but only while the peer with that serial is connected.
    void exhaleTo(uint64_t serial, const uint8_t* bytes, uint32_t length, std::chrono::milliseconds timeout);

private:
    Pipe(std::string path, FileDescriptor listening, FileDescriptor peer);

    enum class Event { none, delivered, peerChanged, peerLost };
    Event readPeer(uvk_inhale_callback callback);
    Event acceptPeer();
    void replacePeer(FileDescriptor fd);
    void dropPeer();
    void exhaleLocked(const uint8_t* bytes, uint32_t length, std::chrono::milliseconds timeout);
    bool sendAll(const uint8_t* header, const uint8_t* bytes, uint32_t length,
                 std::chrono::milliseconds timeout);

    const std::string path_;
    const FileDescriptor listening_; // none in client mode
    const FileDescriptor wake_;      // eventfd signalled by stop()
    std::atomic<bool> stopped_{false};
    bool hostClosed_ = false;

    std::mutex readMutex_; // one inhale at a time
    FrameReader reader_;

    // The peer socket is replaced or closed only by the inhaling thread while it holds
    // writeMutex_, so a concurrent exhale never writes to a closed or reused descriptor.
    std::mutex writeMutex_;
    FileDescriptor peer_;
    uint64_t peerSerial_ = 0;
    bool peerBroken_ = false;
};

} // namespace uvk
