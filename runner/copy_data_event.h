#pragma once

#include "runner/copy_data.h"

#include <QEvent>

// A record handed over by a second instance, delivered to the main window like any other
// event of it, so the engine's top-level delegates see it first.
class CopyDataEvent : public QEvent {
public:
    static QEvent::Type eventType();

    explicit CopyDataEvent(CopyDataRecord record) : QEvent(eventType()), record_(std::move(record)) {}

    const CopyDataRecord& record() const { return record_; }

    // A delegate that does not take the record (the launcher is handing over to the updater): the
    // second instance is then not acknowledged.
    void refuse() { refused_ = true; }
    bool refused() const { return refused_; }

private:
    CopyDataRecord record_;
    bool refused_ = false;
};
