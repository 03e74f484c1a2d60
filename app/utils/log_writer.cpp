#include "app/utils/log_writer.h"

#include "app/utils/path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace logger::writer {

namespace {

constexpr QFile::Permissions kUserOnly = QFile::ReadOwner | QFile::WriteOwner;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kPathCapacity = 4096;
// How long a crash waits for a writer that makes no progress before writing without it.
constexpr long kCrashPatienceNs = 1'000'000'000;
// How often lines that could not be written are tried again while no new line comes.
constexpr std::chrono::seconds kRetryInterval{2};
// The most of such lines kept for the file, cut at a whole line; later ones reach standard error
// only, and the file says how many lines it lacks there.
constexpr qsizetype kUnwrittenLimit = 4 << 20;

QByteArray droppedLinesNote(qsizetype lines) {
    return "[log: " + QByteArray::number(lines) +
           " lines could not be written here: the disk had no room for them]\n";
}

qsizetype linesIn(QByteArrayView bytes) {
    return bytes.count('\n') + (bytes.isEmpty() || bytes.endsWith('\n') ? 0 : 1);
}

// A fresh "log.txt" in the application-support folder; an earlier one becomes
// "previous-log.txt", unless it is empty (a run that could not write it), which would leave
// nothing of the run before. Empty when the file cannot be created.
QString createLogFile() {
    const QString folder = QDir(path::applicationSupportDirectory()).absolutePath();
    const QString target = folder + "/log.txt";
    const QFileInfo existing(target);
    if (existing.exists() && !(existing.isFile() && existing.size() == 0)) {
        const QString previous = folder + "/previous-log.txt";
        const QFileInfo previousInfo(previous);
        if (previousInfo.isDir()) {
            QDir(previous).removeRecursively();
        } else if (previousInfo.exists() || previousInfo.isSymLink()) {
            QFile::remove(previous);
        }
        QFile::rename(target, previous);
    }
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return {};
    }
    file.setPermissions(kUserOnly);
    return target;
}

void writeToStandardError(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// Async-signal-safe from here on: used while a fatal signal is handled.

pid_t currentThreadId() { return static_cast<pid_t>(::gettid()); }

// Writes what it can; the number of bytes written.
size_t writeSome(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t count = ::write(fd, data + done, size - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        done += static_cast<size_t>(count);
    }
    return done;
}

long long nowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void sleepBriefly() {
    const timespec millisecond{0, 1'000'000};
    ::nanosleep(&millisecond, nullptr);
}

class Writer {
public:
    Writer() : thread_([this] { run(); }) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void enqueue(const QByteArray& line) {
        if (owner_.load() == Lock::thisThread()) {
            // Logged from inside a write this thread is doing under the lock (a toolkit warning).
            writeToStandardError(line);
            return;
        }
        Lock lock(*this);
        queued_.fetch_add(1);
        if (stopped_) {
            // The exit has drained the queue already; what comes later is written at once.
            writeBatch(line);
            done_.fetch_add(1);
            return;
        }
        pending_.append(line);
        lock.unlock();
        wake_.notify_one();
    }

    void flush() {
        if (Lock::thisThread() == writerThread_.load()) {
            return; // a fatal toolkit message from inside a write; the writer cannot wait for itself
        }
        Lock lock(*this);
        const uint64_t target = queued_.load();
        while (done_.load() < target && !stopped_ && !crashing_.load()) {
            lock.wait(written_);
        }
    }

    void holdBacklog(bool held) {
        {
            const Lock lock(*this);
            if (held_.exchange(held) && !held) {
                retryNow_ = true;
            }
        }
        wake_.notify_one();
    }

    void restart() {
        flush();
        const Lock lock(*this);
        if (stopped_) {
            forgetFile();
        } else {
            forgetFile_ = true;
        }
    }

    // Writes everything queued and ends the thread; later lines are written by their callers.
    void stop() {
        {
            const Lock lock(*this);
            stopping_ = true;
            // The process ends: nothing waits for the room any longer.
            held_.store(false);
        }
        wake_.notify_one();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
            thread_.join();
        }
    }

    // Called in a fatal signal's handler: no allocation, no blocking lock, bounded waits.
    void drainOnCrash() {
        static std::atomic<bool> claimed{false};
        if (claimed.exchange(true)) {
            return;
        }
        const pid_t self = currentThreadId();
        const bool onWriter = self == writerThread_.load();
        if (!onWriter && waitForWriter()) {
            return;
        }
        crashing_.store(true);
        // The queue is left alone when this thread crashed while changing it.
        const bool locked = owner_.load() != self && lockWithin();
        if (busy_.load() && (onWriter || !waitUntilIdle())) {
            const size_t written = inflightWritten_.load();
            writeOnCrash(inflight_.constData() + written, static_cast<size_t>(inflight_.size()) - written);
        }
        if (locked) {
            writeOnCrash(pending_.constData(), static_cast<size_t>(pending_.size()));
            owner_.store(0);
            mutex_.unlock();
        }
        if (crashFd_ >= 0 && crashFd_ != STDERR_FILENO) {
            ::fsync(crashFd_);
            ::close(crashFd_);
        }
    }

private:
    // The mutex, with its owner visible to a crash handler.
    class Lock {
    public:
        explicit Lock(Writer& writer) : writer_(writer), lock_(writer.mutex_) {
            writer_.owner_.store(thisThread());
        }
        ~Lock() {
            if (lock_.owns_lock()) {
                writer_.owner_.store(0);
            }
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

        void unlock() {
            writer_.owner_.store(0);
            lock_.unlock();
        }
        void wait(std::condition_variable& condition) {
            writer_.owner_.store(0);
            condition.wait(lock_);
            writer_.owner_.store(thisThread());
        }
        // False when the time ran out.
        bool waitFor(std::condition_variable& condition, std::chrono::milliseconds limit) {
            writer_.owner_.store(0);
            const bool woken = condition.wait_for(lock_, limit) == std::cv_status::no_timeout;
            writer_.owner_.store(thisThread());
            return woken;
        }

        static pid_t thisThread() {
            thread_local const pid_t id = currentThreadId();
            return id;
        }

    private:
        Writer& writer_;
        std::unique_lock<std::mutex> lock_;
    };

    void run() {
        writerThread_.store(currentThreadId());
        pthread_setname_np(pthread_self(), "log writer");
        for (;;) {
            uint64_t lines = 0;
            bool retry = false;
            {
                Lock lock(*this);
                while (pending_.isEmpty() && !stopping_ && !crashing_.load() && !retry) {
                    if (retryNow_) {
                        retryNow_ = false;
                        retry = !unwritten_.isEmpty();
                    } else if (unwritten_.isEmpty() || held_.load()) {
                        lock.wait(wake_);
                    } else {
                        retry = !lock.waitFor(wake_, kRetryInterval);
                    }
                }
                if (crashing_.load()) {
                    return; // what is left belongs to the crash handler
                }
                if (forgetFile_) {
                    forgetFile_ = false;
                    forgetFile();
                }
                if (pending_.isEmpty() && !retry) {
                    // The last chance for lines that could not be written so far.
                    if (!unwritten_.isEmpty()) {
                        writeBatch({});
                    }
                    stopped_ = true;
                    break;
                }
                lines = queued_.load() - done_.load();
                inflight_.swap(pending_);
                inflightWritten_.store(0);
                busy_.store(true);
            }
            writeBatch(inflight_);
            busy_.store(false);
            inflight_.clear();
            {
                const Lock lock(*this);
                done_.fetch_add(lines);
            }
            written_.notify_all();
        }
        written_.notify_all();
    }

    // Appends the lines to this run's file, after those that could not be written before, and
    // flushes them to disk. What cannot be written (a full disk, a folder that cannot be
    // written) goes to standard error and is kept for the next try, so the file still gets every
    // line in order once it can be written. Runs on the writer thread, or under the lock once it
    // has ended.
    void writeBatch(const QByteArray& bytes) {
        try {
            if (logFile_.isEmpty()) {
                logFile_ = createLogFile();
                publishPath();
            }
        } catch (...) {
            // An unset folder: the lines go to standard error.
        }
        if (held_.load() && !unwritten_.isEmpty()) {
            writeToStandardError(bytes);
            keepUnwritten(0, bytes);
            return;
        }
        const QByteArray note = droppedLines_ > 0 ? droppedLinesNote(droppedLines_) : QByteArray();
        const qsizetype earlier = unwritten_.size() + note.size();
        const QByteArray batch = earlier == 0 ? bytes : unwritten_ + note + bytes;
        const qsizetype done = logFile_.isEmpty() ? 0 : appendDurably(batch, earlier);
        if (done == batch.size()) {
            unwritten_.clear();
            droppedLines_ = 0;
            return;
        }
        writeToStandardError(bytes.mid(std::max<qsizetype>(0, done - earlier)));
        if (done >= earlier) {
            droppedLines_ = 0;
            unwritten_.clear();
            keepUnwritten(0, bytes.mid(done - earlier));
        } else {
            keepUnwritten(std::min(done, unwritten_.size()), bytes);
        }
    }

    // Keeps the lines not yet written from `from` on and then `later`, within the limit: once
    // lines are dropped, every later line is too until the note of how many takes their place.
    void keepUnwritten(qsizetype from, const QByteArray& later) {
        unwritten_.remove(0, from);
        if (droppedLines_ > 0) {
            droppedLines_ += linesIn(later);
            return;
        }
        const qsizetype room = kUnwrittenLimit - unwritten_.size();
        if (later.size() <= room) {
            unwritten_.append(later);
            return;
        }
        const qsizetype cut = room > 0 ? later.lastIndexOf('\n', room - 1) + 1 : 0;
        unwritten_.append(later.left(cut));
        droppedLines_ = linesIn(QByteArrayView(later).sliced(cut));
    }

    // The number of bytes appended; those past `earlier` count for a crash's inflight bytes.
    qsizetype appendDurably(const QByteArray& bytes, qsizetype earlier) {
        const int fd = ::open(nativePath_.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return 0;
        }
        const auto size = static_cast<size_t>(bytes.size());
        const off_t start = ::lseek(fd, 0, SEEK_END);
        size_t done = 0;
        while (done < size) {
            const size_t count =
                writeSome(fd, bytes.constData() + done, std::min<size_t>(size - done, 1 << 20));
            if (count == 0) {
                break;
            }
            done += count;
            inflightWritten_.store(
                static_cast<size_t>(std::max<qsizetype>(0, static_cast<qsizetype>(done) - earlier)));
        }
        // A line the disk took only part of goes again, whole, at the next try.
        if (done < size && start >= 0) {
            const qsizetype whole =
                QByteArrayView(bytes).first(static_cast<qsizetype>(done)).lastIndexOf('\n') + 1;
            if (::ftruncate(fd, start + static_cast<off_t>(whole)) == 0) {
                done = static_cast<size_t>(whole);
                inflightWritten_.store(static_cast<size_t>(std::max<qsizetype>(0, whole - earlier)));
            }
        }
        // Appended bytes stay appended even when the flush fails: writing them again would
        // double them.
        ::fdatasync(fd);
        ::close(fd);
        return static_cast<qsizetype>(done);
    }

    void publishPath() {
        pathReady_.store(false);
        nativePath_ = QFile::encodeName(logFile_);
        if (!logFile_.isEmpty() && static_cast<size_t>(nativePath_.size()) < kPathCapacity) {
            std::memcpy(crashPath_, nativePath_.constData(), static_cast<size_t>(nativePath_.size()) + 1);
            pathReady_.store(true);
        }
    }

    void forgetFile() {
        logFile_.clear();
        unwritten_.clear();
        droppedLines_ = 0;
        publishPath();
    }

    // Lets the writer, still running beside the crashed thread, finish the queue its usual way
    // for as long as it keeps making progress.
    bool waitForWriter() const {
        const uint64_t target = queued_.load();
        uint64_t seen = done_.load();
        long long progressAt = nowNs();
        while (done_.load() < target) {
            if (done_.load() != seen) {
                seen = done_.load();
                progressAt = nowNs();
            } else if (nowNs() - progressAt > kCrashPatienceNs) {
                return false;
            }
            sleepBriefly();
        }
        return true;
    }

    bool waitUntilIdle() const {
        const long long start = nowNs();
        while (busy_.load()) {
            if (nowNs() - start > kCrashPatienceNs) {
                return false;
            }
            sleepBriefly();
        }
        return true;
    }

    bool lockWithin() {
        const long long start = nowNs();
        while (!mutex_.try_lock()) {
            if (nowNs() - start > kCrashPatienceNs) {
                return false;
            }
            sleepBriefly();
        }
        owner_.store(currentThreadId());
        return true;
    }

    void writeOnCrash(const char* data, size_t size) {
        if (size == 0) {
            return;
        }
        if (crashFd_ < 0) {
            // Non-blocking: a crash must not wait on a lease or a full pipe of the log file.
            crashFd_ = pathReady_.load()
                           ? ::open(crashPath_, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600)
                           : -1;
            if (crashFd_ < 0) {
                crashFd_ = STDERR_FILENO;
            }
        }
        const size_t written = writeSome(crashFd_, data, size);
        if (written < size && crashFd_ != STDERR_FILENO) {
            writeSome(STDERR_FILENO, data + written, size - written);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    // Guarded by the mutex.
    QByteArray pending_;
    bool stopping_ = false;
    bool stopped_ = false;
    bool forgetFile_ = false;
    // The writer thread's own, or the caller's under the mutex once the thread has ended.
    QString logFile_;
    QByteArray nativePath_;
    QByteArray inflight_;
    // Lines not yet in the file, oldest first (already on standard error).
    QByteArray unwritten_;
    // Lines dropped after unwritten_ for want of room in memory; the file gets a note of them.
    qsizetype droppedLines_ = 0;
    std::atomic<bool> held_{false};
    // Guarded by the mutex: the hold ended, so the backlog is tried at once.
    bool retryNow_ = false;
    // Read by the crash handler.
    std::atomic<uint64_t> queued_{0};
    std::atomic<uint64_t> done_{0};
    std::atomic<pid_t> owner_{0};
    std::atomic<pid_t> writerThread_{0};
    std::atomic<bool> busy_{false};
    std::atomic<bool> crashing_{false};
    std::atomic<size_t> inflightWritten_{0};
    std::atomic<bool> pathReady_{false};
    char crashPath_[kPathCapacity] = {};
    int crashFd_ = -1;
    std::thread thread_;
};

std::atomic<Writer*> crashTarget{nullptr};
struct sigaction previousActions[std::size(kFatalSignals)];

void onFatalSignal(int signal) {
    const int savedErrno = errno;
    if (Writer* writer = crashTarget.load()) {
        writer->drainOnCrash();
    }
    // Whoever handled the signal before (the default: ending the process) gets it next.
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (kFatalSignals[i] == signal) {
            ::sigaction(signal, &previousActions[i], nullptr);
        }
    }
    errno = savedErrno;
    ::raise(signal);
}

void installCrashHandler(Writer& writer) {
    crashTarget.store(&writer);
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
        ::sigaction(kFatalSignals[i], &action, &previousActions[i]);
    }
}

Writer& logWriter() {
    // Never deleted: a line logged while the process exits still finds it.
    static Writer* const writer = [] {
        auto* created = new Writer;
        installCrashHandler(*created);
        std::atexit([] { logWriter().stop(); });
        return created;
    }();
    return *writer;
}

} // namespace

void enqueue(const QByteArray& line) { logWriter().enqueue(line); }

void flush() noexcept {
    try {
        logWriter().flush();
    } catch (...) {
        // Nothing was queued if the writer cannot even be made.
    }
}

void holdBacklog(bool held) noexcept {
    try {
        logWriter().holdBacklog(held);
    } catch (...) {
        // As for flush.
    }
}

void restart() noexcept {
    try {
        logWriter().restart();
    } catch (...) {
        // As for flush.
    }
}

} // namespace logger::writer
