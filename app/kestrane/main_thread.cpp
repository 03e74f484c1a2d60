/*
 * Queues work for the main thread through a QObject that lives there as a child of the
 * application. prepare() creates it once, and a mutex guards the pointer to it.
 */
#include "app/kestrane/main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <stdexcept>

namespace kestrane::main_thread {

namespace {

QMutex receiverMutex;

// Child of the application object; the mutex keeps it alive while another thread posts to it.
class Receiver final : public QObject {
public:
    using QObject::QObject;
    ~Receiver() override;
};

Receiver* receiver = nullptr;

Receiver::~Receiver() {
    // Waits for a post in progress, then clears the pointer so that later posts find no receiver.
    const QMutexLocker lock(&receiverMutex);
    receiver = nullptr;
}

} // namespace

void prepare() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() != application->thread()) {
        throw std::logic_error("gateway completions need the application's main thread");
    }
    const QMutexLocker lock(&receiverMutex);
    if (receiver == nullptr) {
        receiver = new Receiver(application);
    }
}

void post(std::function<void()> work) {
    const QMutexLocker lock(&receiverMutex);
    if (receiver != nullptr) {
        // Queued delivery means the work never runs under the mutex, so it may itself post.
        QMetaObject::invokeMethod(receiver, std::move(work), Qt::QueuedConnection);
    }
}

} // namespace kestrane::main_thread
