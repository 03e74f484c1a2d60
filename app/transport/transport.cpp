/*
 * Loads the process's transport once on a worker thread and hands it, or the reason there is none,
 * to whoever asked. One shared Loading record, guarded by its mutex, holds the source, the outcome
 * and the callbacks queued until that outcome is known. The source must be set before loading
 * starts. A PendingChannel builds on this: it queues its own users, settles once, and passes the
 * channel or the failure text on through the application's thread.
 */
#include "app/transport/transport.h"

#include "app/utils/spawn.h"
#include "platform/common/error_text.h"

#include <QFile>
#include <dlfcn.h>
#include <stdexcept>
#include <thread>

namespace transport {

namespace {

using LoadedUse = std::function<void(Transport*, const std::exception_ptr&)>;

std::exception_ptr endedError() {
    return std::make_exception_ptr(std::runtime_error("the application has ended"));
}

struct Loading {
    std::mutex mutex;
    Source source;
    bool started = false;
    bool done = false;
    // The application has ended: nothing waiting gets a transport any more.
    bool ended = false;
    Transport* transport = nullptr;
    std::exception_ptr error;
    std::vector<LoadedUse> waiting;
    std::thread worker;

    // Destroying a std::thread that is still joinable would terminate the process.
    ~Loading() { joinWorker(); }

    // Takes the worker under the lock, so that two callers never join it both.
    void joinWorker() {
        std::thread ending;
        {
            const std::lock_guard lock(mutex);
            ending = std::move(worker);
        }
        if (ending.joinable()) {
            ending.join();
        }
    }

    // Runs on the worker. Whatever the source throws is kept as the error, since an exception
    // leaving a thread's function would terminate the process. The source is read without the lock
    // because it no longer changes: startLoading requires one, and setSource never replaces it.
    void load() {
        Transport* loaded = nullptr;
        std::exception_ptr failure;
        try {
            loaded = source();
            if (loaded == nullptr) {
                throw std::runtime_error("the transport source gave no transport");
            }
        } catch (...) {
            failure = std::current_exception();
        }
        std::vector<LoadedUse> ready;
        bool over = false;
        {
            // The outcome is stored and the queue taken under one lock, so a concurrent whenLoaded
            // either lands in this batch or sees `done` and runs its callback itself; none is
            // lost.
            const std::lock_guard lock(mutex);
            done = true;
            transport = loaded;
            error = failure;
            ready = std::exchange(waiting, {});
            over = ended;
        }
        // Called without the lock, since a callback may call whenLoaded again and the mutex is not
        // recursive.
        for (const LoadedUse& use : ready) {
            if (over) {
                use(nullptr, endedError());
            } else {
                use(loaded, failure);
            }
        }
    }
};

Loading& loading() {
    static Loading instance;
    return instance;
}

using EntryPoint = Transport* (*)();

// How long the end of the application waits for the transport to tear down what it let go of.
constexpr std::chrono::milliseconds kEndLimit{2000};

// Runs as the application object goes, after its event loop and its quit: the process's exit
// comes right after.
void endWithTheApplication() { end(kEndLimit); }

} // namespace

Source moduleSource(const QString& modulePath) {
    // The path is encoded now, but the module is opened only when the source runs. RTLD_NOW makes
    // an unresolved function fail here, as a load error, instead of at its first call.
    return [file = QFile::encodeName(modulePath)]() -> Transport* {
        // Kept for the life of the process: calls may be in flight until its end.
        void* module = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            throw std::runtime_error(std::string("cannot load the transport module: ") + dlerror());
        }
        const auto entry = reinterpret_cast<EntryPoint>(dlsym(module, "zorvan_transport_entry"));
        if (entry == nullptr) {
            throw std::runtime_error("the transport module has no entry point");
        }
        return entry();
    };
}

void setSource(Source source) {
    Loading& l = loading();
    const std::lock_guard lock(l.mutex);
    if (!l.source) {
        l.source = std::move(source);
    }
}

void startLoading() {
    Loading& l = loading();
    const std::lock_guard lock(l.mutex);
    if (l.started) {
        return;
    }
    // Checked before `started` is set, so a caller can still set a source and try again.
    if (!l.source) {
        throw std::logic_error("the transport is loaded before its source was set");
    }
    l.started = true;
    l.worker = std::thread([&l] { l.load(); });
    qAddPostRoutine(endWithTheApplication);
}

void awaitLoaded() { loading().joinWorker(); }

bool end(std::chrono::milliseconds limit) {
    Loading& l = loading();
    {
        const std::lock_guard lock(l.mutex);
        // Set before the join, so that a load still under way sees it and gives its waiting
        // callbacks the ended error.
        l.ended = true;
    }
    // The lock must be free here: joinWorker takes it, and so does the worker to finish its load.
    l.joinWorker();
    Transport* loaded = nullptr;
    {
        const std::lock_guard lock(l.mutex);
        loaded = l.transport;
    }
    // With no transport loaded there is nothing to wait for, which counts as success.
    return loaded == nullptr || loaded->awaitIdle(limit);
}

void whenLoaded(std::function<void(Transport*, const std::exception_ptr&)> use) {
    Loading& l = loading();
    std::unique_lock lock(l.mutex);
    if (!l.done && !l.ended) {
        l.waiting.push_back(std::move(use));
        return;
    }
    Transport* loaded = l.ended ? nullptr : l.transport;
    const std::exception_ptr failure = l.ended ? endedError() : l.error;
    lock.unlock();
    use(loaded, failure);
}

std::shared_ptr<PendingChannel> PendingChannel::unfulfilled() {
    spawn_detail::openApplicationHandOff();
    return std::shared_ptr<PendingChannel>(new PendingChannel);
}

std::shared_ptr<PendingChannel> PendingChannel::make(ChannelSettings settings) {
    std::shared_ptr<PendingChannel> pending = unfulfilled();
    // The callback holds a reference, so the pending channel lives until the outcome arrives even
    // if its users let go.
    whenLoaded([pending, settings = std::move(settings)](Transport* loaded, const std::exception_ptr& error) {
        if (loaded == nullptr) {
            pending->fail(errorText(error));
            return;
        }
        try {
            pending->fulfil(loaded->makeChannel(settings));
        } catch (const std::exception& failure) {
            pending->fail(QString::fromUtf8(failure.what()));
        }
    });
    return pending;
}

void PendingChannel::whenReady(std::function<void(const std::shared_ptr<Channel>&, const QString&)> use) {
    std::unique_lock lock(mutex_);
    // Once settled, a non-empty queue means runWaiting is posted but has not run yet. Joining the
    // queue keeps this use behind the earlier ones.
    if (!settled_ || !waiting_.empty()) {
        waiting_.push_back(std::move(use));
        return;
    }
    const std::shared_ptr<Channel> channel = channel_;
    const QString failure = failure_;
    lock.unlock();
    use(channel, failure);
}

void PendingChannel::fulfil(std::shared_ptr<Channel> channel) { settle(std::move(channel), QString()); }

void PendingChannel::fail(const QString& reason) { settle(nullptr, reason); }

void PendingChannel::settle(std::shared_ptr<Channel> channel, QString failure) {
    {
        const std::lock_guard lock(mutex_);
        // The first outcome stands: a fail after a fulfil changes nothing.
        if (settled_) {
            return;
        }
        settled_ = true;
        channel_ = std::move(channel);
        failure_ = std::move(failure);
        // With nobody queued no post is needed, as a later whenReady finds the channel settled and
        // calls at once.
        if (waiting_.empty()) {
            return;
        }
    }
    spawn_detail::postToApplication([self = shared_from_this()] { self->runWaiting(); });
}

void PendingChannel::runWaiting() {
    std::unique_lock lock(mutex_);
    auto ready = std::exchange(waiting_, {});
    const std::shared_ptr<Channel> channel = channel_;
    const QString failure = failure_;
    lock.unlock();
    // The lock is released by now, so a use may call whenReady on this same object.
    for (const auto& use : ready) {
        use(channel, failure);
    }
}

} // namespace transport
