#pragma once

#include <QWidget>
#include <functional>

class DialogRoute;

// The "Initialization Error" dialog: the manifest could not be fetched. Its only control,
// "Retry", closes this dialog, then retries.
class LoadingErrorAlert : public QWidget {
    Q_OBJECT

public:
    explicit LoadingErrorAlert(std::function<void()> onRetry, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

namespace loading_error_alert {

// Shows the dialog over the navigator that holds `context`, behind a transparent barrier that
// clicks never close.
DialogRoute* showLoadingErrorAlert(QWidget* context, std::function<void()> onRetry);

} // namespace loading_error_alert
