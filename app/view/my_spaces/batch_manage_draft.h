#pragma once

#include "app/view/main_view/store/main_page_store.h"

#include <QScrollArea>
#include <QSet>
#include <QWidget>
#include <functional>

class DialogRoute;
class FaceButton;
class GridCards;
class ProjectSelected;
class SelectAllButton;

// The "Manage Empty Spaces" dialog: tiles of the empty spaces with check boxes, "Select all" and
// "Delete (n)", which deletes the ticked spaces in one call after a confirmation.
//
// The dialog works on the list it was opened with: a reload of the page behind it changes
// neither the tiles nor what is deleted. Ticks are kept by space id, so exactly the spaces the
// user saw ticked are deleted.
class BatchManageDraftView : public QWidget {
    Q_OBJECT

public:
    BatchManageDraftView(MainPageStore& store, GameList spaces, std::function<void()> onDeleted,
                         QWidget* parent = nullptr);

    const GameList& spaces() const { return spaces_; }
    const GridCards& tiles() const { return *tiles_; }
    // The ids of the ticked spaces, in list order.
    QStringList selectedIds() const;
    bool isSelected(const QString& id) const { return selected_.contains(id); }
    void toggle(const QString& id);
    // Ticks every space, or clears every tick when all are ticked already (also when none is listed).
    void toggleAll();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void showTile(QWidget* tile, int index);
    void askToDelete();
    static QCoro::Task<void> deleteSelected(QPointer<BatchManageDraftView> view, MainPageStore* store,
                                            QStringList ids, std::function<void()> onDeleted);

    MainPageStore& store_;
    const GameList spaces_;
    std::function<void()> onDeleted_;
    QSet<QString> selected_;
    bool deleting_ = false;
    // Tiles only for the spaces in view or near it.
    GridCards* tiles_ = nullptr;
    SelectAllButton* selectAll_ = nullptr;
    QWidget* bar_ = nullptr;
    FaceButton* deleteButton_ = nullptr;
};

// The 24 by 24 tick of one tile: the select icon when ticked, else an empty circle.
class ProjectSelected : public QWidget {
    Q_OBJECT

public:
    explicit ProjectSelected(bool selected, QWidget* parent = nullptr);
    bool selected() const { return selected_; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_;
};

// "Select all" with its tri-state box: all ticked, some ticked, none ticked.
class SelectAllButton : public QWidget {
    Q_OBJECT

public:
    enum class Marks { none, some, all };

    SelectAllButton(Marks marks, std::function<void()> onTap, QWidget* parent = nullptr);
    Marks marks() const { return marks_; }
    void setMarks(Marks marks);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Marks marks_;
    std::function<void()> onTap_;
};

// The confirmation of a batch deletion: "No" only closes; "Yes" closes, then runs onYes.
class BatchDeleteAlert : public QWidget {
    Q_OBJECT

public:
    explicit BatchDeleteAlert(std::function<void()> onYes, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

namespace batch_manage_draft {
// Shows the dialog over the navigator of `context`; closed only by its cross or a deletion.
DialogRoute* showBatchManageDraft(QWidget* context, MainPageStore& store, GameList spaces,
                                  std::function<void()> onDeleted);
} // namespace batch_manage_draft

namespace batch_delete_alert {
DialogRoute* showBatchDeleteAlert(QWidget* context, std::function<void()> onYes);
} // namespace batch_delete_alert
