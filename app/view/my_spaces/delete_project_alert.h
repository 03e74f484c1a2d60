#pragma once

#include "app/view/main_view/store/main_page_store.h"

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

} // namespace delete_project_alert
