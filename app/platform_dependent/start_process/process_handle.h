#pragma once

#include <QCoroTask>
#include <QObject>
#include <QProcess>
#include <memory>
#include <optional>

namespace start_process {

// A started program. It is finished once the program itself has exited: its output goes to a
// file, never through a pipe, so a child it leaves behind cannot hold the handle open.
class ProcessHandle : public QObject {
    Q_OBJECT
public:
    explicit ProcessHandle(std::unique_ptr<QProcess> process);
    ~ProcessHandle() override;

    qint64 processId() const { return processId_; }
    bool isFinished() const { return exitCode_.has_value(); }
    // The exit code once finished; -1 for a program that crashed.
    std::optional<int> exitCode() const { return exitCode_; }

    // Resumes with the exit code once the program has exited (at once when it has).
    QCoro::Task<int> completion();

signals:
    void finished(int exitCode);

private:
    std::unique_ptr<QProcess> process_;
    qint64 processId_ = 0;
    std::optional<int> exitCode_;
};

} // namespace start_process
