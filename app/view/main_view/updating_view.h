#pragma once

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

class QScrollArea;
class QPropertyAnimation;

// What the update screen shows of the plan: each tree's change log and whether it has files to
// update or delete.
struct UpdateContent {
    struct Tree {
        QString changeLog;
        bool needsFiles = false;
    };
    Tree desktop;
    Tree studio;
    Tree launcher;
};

// One download run of the plan as the update screen drives it.
class UpdateDownloadSession {
public:
    virtual ~UpdateDownloadSession() = default;
    virtual void startTask() = 0;
    // Picks a failed run up again; `fromAlert` when the user asked through the failure dialog.
    virtual void resume(bool fromAlert) = 0;
};

// The run's reports to the screen, on the main thread.
struct UpdateRunEvents {
    std::function<void(double fraction)> progress;
    std::function<void()> finished;
    std::function<void()> failed;
    // The files are in and the updater does not take over (none is needed, or none runs to
    // apply the launcher's own files): the launcher goes on.
    std::function<void()> goOn;
};

// Everything the update screen needs from outside; tests pass their own.
struct UpdatingViewServices {
    UpdateContent content;
    std::function<std::unique_ptr<UpdateDownloadSession>(UpdateRunEvents events)> makeSession;
    // Whether the gateway host answers its health check.
    std::function<void(QObject* context, std::function<void(bool)> callback)> testConnectivity;
    // Leaves the update screen for the launcher's next screen, as when no update is needed.
    std::function<void()> startWithoutUpdate;
    // Waits before an automatic resume: 1 s, doubling up to 60 s while failures follow each
    // other; after `dialogAfterFailures` automatic failures in a row (without the run reaching
    // further meanwhile) the failure dialog shows.
    std::chrono::milliseconds firstRetryDelay{1000};
    std::chrono::milliseconds maxRetryDelay{60'000};
    int dialogAfterFailures = 5;
};

// The turning logo: one full turn every 5 seconds, without end.
class UpdatingLogo : public QWidget {
    Q_OBJECT

public:
    using Clock = std::function<qint64()>;

    explicit UpdatingLogo(QWidget* parent = nullptr, Clock clock = {});
    static double angleAt(qint64 elapsedMs);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Clock clock_;
    qint64 startedMs_;
    QTimer frameTicker_;
};

// The bar across the bottom: 0x19FFFFFF with the accent filled to the run's fraction.
class UpdateProgressBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double shown READ shown WRITE setShown)

public:
    explicit UpdateProgressBar(QWidget* parent = nullptr);

    // Moves the fill to the fraction over 240 ms.
    void setProgress(double fraction);
    double progress() const { return target_; }
    double shown() const { return shown_; }
    void setShown(double fraction);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double target_ = 0;
    double shown_ = 0;
    QPropertyAnimation* animation_;
};

// The screen shown while files of the launcher or its programs are brought up to date: the
// change logs, the turning logo and the progress of the download run, which it recovers from
// failures while the gateway host is reachable and through the "Update Failed" dialog when not.
class UpdatingView : public QWidget {
    Q_OBJECT

public:
    explicit UpdatingView(UpdatingViewServices services, QWidget* parent = nullptr);

    // The change logs shown: the desktop client's, the creation tool's, the game player's, each
    // when it is not empty and its tree has files to change.
    static QStringList buildUpdatedContent(const UpdateContent& content);
    // The change-log list's height: the screen's height less 270.
    double calculateUpdatedContentHeight() const;

    UpdateProgressBar* progressBar() const { return bar_; }
    QScrollArea* changeLogList() const { return list_; }
    int automaticFailuresInARow() const { return failuresInARow_; }
    // The wait before the next automatic resume.
    std::chrono::milliseconds nextRetryDelay() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onProgress(double fraction);
    void onFailed();
    void resumeAutomatically();
    void showFailedDialog();

    UpdatingViewServices services_;
    std::unique_ptr<UpdateDownloadSession> session_;
    UpdateProgressBar* bar_ = nullptr;
    QScrollArea* list_ = nullptr;
    QTimer retryTimer_;
    // Automatic failures since the run last reached further than ever before.
    int failuresInARow_ = 0;
    double furthestProgress_ = 0;
};
