#pragma once

#include "app/view/main_view/store/main_page_store.h"
#include "app/view/my_spaces/my_spaces_context.h"

#include <QPointer>
#include <QWidget>

// The body of a space's page while the space has no content: "Choose a Template" opens the
// creation tool on that space with the chosen template. No space is made.
class EmptyStateView : public QWidget {
    Q_OBJECT

public:
    EmptyStateView(MainPageStore& store, double leftInset, GamePtr game, MySpacesContext context,
                   QWidget* parent = nullptr);

    // Whether a start is under way: from the tap until the outcome, further taps are ignored.
    bool choosing() const { return choosing_; }

private:
    void chooseTemplate();
    static QCoro::Task<bool> startWith(QPointer<EmptyStateView> view, MainPageStore* store,
                                       QPointer<QWidget> window, GamePtr game,
                                       std::shared_ptr<Template> templ, std::chrono::milliseconds delay);

    MainPageStore& store_;
    GamePtr game_;
    MySpacesContext context_;
    bool choosing_ = false;
};
