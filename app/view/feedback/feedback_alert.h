#pragma once

#include "app/view/feedback/feedback_cards.h"
#include "app/view/main_view/widgets/alerts.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>

class MainPageStore;
class MultiLineInputBox;
class ConfirmButton;

enum class FeedbackType { bug, suggest };

// "FeedbackType." followed by the value's name.
QString toString(FeedbackType type);
// The category sent: "BUG" or "SUGGESTION".
QString categoryOf(FeedbackType type);

namespace feedback_alert {

// Shows the feedback dialog over the navigator of `context` behind a half-dark barrier that
// clicks never close, and returns at once.
void showFeedbackAlert(QWidget* context);

} // namespace feedback_alert

// The dialog's panel. Screenshots upload while the form is open; Send waits for every upload.
class FeedbackView : public AlertPanel {
    Q_OBJECT

public:
    // The modal file dialog: the chosen path, or "" when the user cancelled.
    using PickFile = std::function<QString()>;

    FeedbackView(MainPageStore& store, PickFile pickFile, QWidget* parent = nullptr);

    static constexpr int kMaxLength = 1000;
    static constexpr int kMaxScreenShots = 3;

    QString text() const;
    FeedbackType type() const { return type_; }
    bool sending() const { return sending_; }
    const QList<ScreenShotEntityPtr>& entities() const { return entities_; }
    MultiLineInputBox* input() const { return input_; }

    // Whether Send takes a tap: a text of 1 to 1000 UTF-16 code units, no send in flight and no
    // screenshot still uploading (its URL would be sent empty).
    bool enableSend() const;
    void setType(FeedbackType type);
    void pickScreenShot();
    // Adds the picked file and uploads it; ends when the upload has ended.
    QCoro::Task<void> addScreenShotsEntity(QString path);
    void removeScreenShot(const ScreenShotEntityPtr& entity);
    void send();
    void close();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> sendFeedback();
    void rebuild();
    void rebuildScreenShots();
    void enableWebViewEvents();

    MainPageStore& store_;
    PickFile pickFile_;
    QList<ScreenShotEntityPtr> entities_;
    bool sending_ = false;
    FeedbackType type_ = FeedbackType::suggest;
    MultiLineInputBox* input_ = nullptr;
    QWidget* screenShotRow_ = nullptr;
    QList<TypeWidget*> typeItems_;
    ConfirmButton* sendButton_ = nullptr;
};
