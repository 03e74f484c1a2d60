#pragma once

#include "app/view/main_view/action_origin.h"
#include "app/view/main_view/store/main_page_store.h"

#include <QCoroTask>
#include <QWidget>
#include <functional>

class DialogRoute;

// The confirmation before a whole space is deleted: "Cancel" only closes; "Delete" closes, then
// runs onDelete.
class DeleteProjectAlert : public QWidget {
    Q_OBJECT

public:
    DeleteProjectAlert(GamePtr game, std::function<void()> onDelete, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

namespace delete_project_alert {

// Shows the dialog over the navigator of `context` behind a transparent barrier that clicks never
// close, and returns at once.
DialogRoute* showDeleteProjectAlert(QWidget* context, GamePtr game, std::function<void()> onDelete);

// The confirmed deletion of the space `id`: success opens a fresh My Spaces page while the page
// that asked (`origin`) is shown; a failure, and a success once another page is shown (the user
// is not pulled back to My Spaces), is told by a toast.
QCoro::Task<> deleteConfirmed(ActionOrigin origin, QString id);

} // namespace delete_project_alert
