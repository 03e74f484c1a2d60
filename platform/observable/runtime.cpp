#include "platform/observable/runtime.h"

#include "platform/common/error_text.h"
#include "platform/observable/observer.h"
#include "platform/observable/runtime_p.h"

#include <QCoreApplication>
#include <QDebug>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <stdexcept>

namespace observable {

namespace detail {

namespace {

// Observers that keep making each other due are stopped after this many rounds.
constexpr int kMaxRounds = 100;

template <typename T>
void eraseValue(std::vector<T>& values, const T& value) {
    values.erase(std::remove(values.begin(), values.end(), value), values.end());
}

template <typename T>
void clearValue(std::vector<T>& values, const T& value) {
    std::replace(values.begin(), values.end(), value, T{});
}

} // namespace

void requireMainThread(const QString& what) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() != app->thread()) {
        qFatal("%s was used outside the main thread", qPrintable(what));
    }
}

Runtime& Runtime::instance() {
    static Runtime runtime;
    return runtime;
}

void Runtime::startAction() {
    ++m_depth;
    m_trackers.push_back(nullptr);
}

void Runtime::endAction() {
    m_trackers.pop_back();
    if (--m_depth == 0) {
        runDueObservers();
    }
}

void Runtime::recordRead(const CellBase* cell) {
    if (m_trackers.empty() || m_trackers.back() == nullptr) {
        return;
    }
    std::vector<const CellBase*>& reads = m_trackers.back()->reads;
    if (std::find(reads.begin(), reads.end(), cell) == reads.end()) {
        reads.push_back(cell);
    }
}

void Runtime::schedule(Observer* observer) {
    if (!observer->m_due) {
        observer->m_due = true;
        m_due.push_back(observer);
    }
}

std::vector<const CellBase*> Runtime::track(const std::function<void()>& effect, std::exception_ptr& error) {
    Tracker tracker;
    const std::size_t level = m_trackers.size();
    m_trackers.push_back(&tracker);
    try {
        effect();
    } catch (...) {
        error = std::current_exception();
    }
    m_trackers.resize(level);
    return std::move(tracker.reads);
}

void Runtime::runNow(Observer* observer) {
    ++m_depth;
    observer->run();
    if (--m_depth == 0) {
        runDueObservers();
    }
}

void Runtime::runDueObservers() {
    ++m_depth;
    for (int round = 0; !m_due.empty(); ++round) {
        if (round == kMaxRounds) {
            QStringList names;
            for (Observer* observer : std::exchange(m_due, {})) {
                observer->m_due = false;
                names << observer->name();
            }
            report(std::make_exception_ptr(
                       std::runtime_error("observers kept writing the cells they read; stopped")),
                   names.join(", "));
            break;
        }
        m_running = std::exchange(m_due, {});
        for (std::size_t i = 0; i < m_running.size(); ++i) {
            if (Observer* observer = m_running[i]) {
                observer->m_due = false;
                observer->run();
            }
        }
        m_running.clear();
    }
    --m_depth;
}

void Runtime::forgetObserver(Observer* observer) {
    clearValue(m_running, observer);
    eraseValue(m_due, observer);
}

void Runtime::forgetCell(const CellBase* cell) {
    for (Tracker* tracker : m_trackers) {
        if (tracker != nullptr) {
            eraseValue(tracker->reads, cell);
        }
    }
}

void Runtime::report(std::exception_ptr error, const QString& where) const {
    if (m_errorHandler) {
        try {
            m_errorHandler(error, where);
            return;
        } catch (...) {
            // A failing handler must not break the observers that follow; fall back below.
        }
    }
    qCritical().noquote() << where << "failed:" << errorText(error);
}

CellBase::CellBase(QString name) : m_name(std::move(name)) {}

CellBase::~CellBase() {
    for (Observer* observer : m_observers) {
        observer->forgetCell(this);
    }
    Runtime::instance().forgetCell(this);
}

void CellBase::reportRead() const {
    requireMainThread(m_name);
    Runtime::instance().recordRead(this);
}

void CellBase::reportWritten() {
    for (Observer* observer : m_observers) {
        Runtime::instance().schedule(observer);
    }
}

void startAction(const QString& name) {
    requireMainThread(name);
    Runtime::instance().startAction();
}

void endAction() { Runtime::instance().endAction(); }

void startUntracked() { Runtime::instance().startUntracked(); }

void endUntracked() { Runtime::instance().endUntracked(); }

} // namespace detail

void setErrorHandler(ErrorHandler handler) {
    detail::Runtime::instance().setErrorHandler(std::move(handler));
}

} // namespace observable
