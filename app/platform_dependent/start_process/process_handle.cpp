#include "app/platform_dependent/start_process/process_handle.h"

#include <QCoroSignal>

namespace start_process {

ProcessHandle::ProcessHandle(std::unique_ptr<QProcess> process)
    : process_(std::move(process)), processId_(process_->processId()) {
    connect(process_.get(), &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        exitCode_ = status == QProcess::NormalExit ? exitCode : -1;
        emit finished(*exitCode_);
    });
}

// A program lives on its own: the launcher going away neither waits for it nor ends it.
ProcessHandle::~ProcessHandle() {
    if (process_->state() != QProcess::NotRunning) {
        process_->disconnect(this);
        process_.release()->setParent(nullptr);
    }
}

QCoro::Task<int> ProcessHandle::completion() {
    if (exitCode_) {
        co_return *exitCode_;
    }
    co_return co_await qCoro(this, &ProcessHandle::finished);
}

} // namespace start_process
