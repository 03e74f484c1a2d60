#include "app/global/wemble/store/message_writes.h"

#include "app/global/store/global_store.h"
#include "app/persistence/message_box.h"
#include "app/utils/logger.h"
#include "app/utils/spawn.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <deque>

namespace message_writes {

namespace {

// The pause between two tries of what is kept.
constexpr std::chrono::milliseconds kRetryInterval{3000};

struct Kept {
    std::deque<Wemble::Message> messages;
    // The signed-in user they belong to: another user's database never gets them.
    QString owner;
    QPointer<QTimer> timer;
    bool writing = false;
    // Counts forget(): a try that finds another number after a wait belongs to an ended session.
    quint64 generation = 0;
};

Kept& kept() {
    static Kept state;
    return state;
}

QString signedInUser() {
    return observable::untracked(
        [] { return QString::fromStdString(app::globalStore().currentUser.get()->id()); });
}

QString describe(const Wemble::Message& message) {
    return "the chat message " + logger::outside(QString::fromStdString(message.id())) + " of channel " +
           logger::outside(QString::fromStdString(message.channelid()));
}

QCoro::Task<> writeKept();

void scheduleTry() {
    Kept& state = kept();
    if (state.timer.isNull()) {
        // Goes with the application, so no try is left running after its end.
        state.timer = new QTimer(QCoreApplication::instance());
        state.timer->setSingleShot(true);
        QObject::connect(state.timer, &QTimer::timeout,
                         [] { spawn(writeKept(), QStringLiteral("message writes")); });
    }
    if (!state.timer->isActive()) {
        state.timer->start(kRetryInterval);
    }
}

// Writes what is kept, oldest first, until one fails; that one and the rest wait for the next try.
QCoro::Task<> writeKept() {
    Kept& state = kept();
    if (state.writing || state.messages.empty()) {
        co_return;
    }
    if (state.owner != signedInUser()) {
        forget();
        co_return;
    }
    state.writing = true;
    const quint64 generation = state.generation;
    std::size_t written = 0;
    while (!state.messages.empty() && generation == state.generation) {
        const Wemble::Message next = state.messages.front();
        try {
            QCoro::Task<bool> inserting = MessageBox::insert(next);
            co_await std::move(inserting);
        } catch (...) {
            break;
        }
        if (generation == state.generation && !state.messages.empty() &&
            state.messages.front().id() == next.id()) {
            state.messages.pop_front();
            ++written;
        }
    }
    state.writing = false;
    if (generation != state.generation) {
        co_return;
    }
    if (written > 0) {
        logger::log(QStringLiteral("%1 chat messages that could not be written before are stored; %2 wait")
                        .arg(written)
                        .arg(state.messages.size()));
    }
    if (!state.messages.empty()) {
        scheduleTry();
    }
}

void keep(Wemble::Message message) {
    Kept& state = kept();
    const QString user = signedInUser();
    if (state.owner != user) {
        state.messages.clear();
        state.owner = user;
    }
    const bool known = std::any_of(state.messages.begin(), state.messages.end(),
                                   [&](const Wemble::Message& held) { return held.id() == message.id(); });
    if (!known) {
        state.messages.push_back(std::move(message));
    }
    scheduleTry();
}

} // namespace

QCoro::Task<Outcome> store(Wemble::Message message) {
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> inserting = MessageBox::insert(message);
        const bool inserted = co_await std::move(inserting);
        if (!kept().messages.empty()) {
            // The box takes writes again: what waits goes in now.
            spawn(writeKept(), QStringLiteral("message writes"));
        }
        co_return inserted ? Outcome::stored : Outcome::known;
    } catch (...) {
        failure = std::current_exception();
    }
    logger::log("cannot store " + describe(message) + ": " + logger::outside(errorText(failure)) +
                    "; it is kept and written once it can be",
                LogLevel::error);
    keep(std::move(message));
    co_return Outcome::kept;
}

void forget() {
    Kept& state = kept();
    state.messages.clear();
    ++state.generation;
    if (!state.timer.isNull()) {
        state.timer->stop();
    }
}

} // namespace message_writes
