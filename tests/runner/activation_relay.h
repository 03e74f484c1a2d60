#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <thread>

// A Wayland socket in front of a compositor that lacks xdg-activation (weston): it passes every
// message through unchanged and adds the xdg_activation_v1 global, whose requests it answers
// itself and records, so a test sees the activation requests a client makes and their tokens.
// The client's binding of that global reaches the compositor as a binding of wl_compositor at the
// same id, and its tokens' objects as regions, so the compositor's object ids stay in step.
class ActivationRelay {
public:
    // Listens on `socketName` in the runtime folder and connects each client to `upstreamName`.
    ActivationRelay(const QString& runtimeFolder, const QString& socketName, const QString& upstreamName);
    ~ActivationRelay();

    ActivationRelay(const ActivationRelay&) = delete;
    ActivationRelay& operator=(const ActivationRelay&) = delete;

    bool listening() const { return listener_ >= 0; }

    // The tokens of the activation requests made so far, in order.
    QStringList activations() const;

private:
    void run();

    QString upstreamPath_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    QStringList activations_;
    std::thread thread_;
};
