#pragma once

#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/alerts.h"

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>

class ConfirmButton;

namespace choose_template_alert {

using OnCreate = std::function<QCoro::Task<bool>(std::shared_ptr<Template>)>;

// Shows the chooser over the navigator of `context` behind a transparent barrier that clicks
// never close, and returns at once. onClose runs on every way out (before onCreate after
// "Create"); onCreate is awaited with the chosen template, and anything but true shows
// "Create space failed, please retry.".
void showChooseTemplate(QWidget* context, std::function<void()> onClose, OnCreate onCreate);

} // namespace choose_template_alert

// One template of the chooser: picture over its name, outlined in the accent colour while selected.
class InnerTemplateCard : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 256;
    static constexpr int kHeight = 160;
    static constexpr int kImageHeight = 117;

    InnerTemplateCard(std::shared_ptr<Template> templ, bool selected, std::function<void()> onTap,
                      QWidget* parent = nullptr);

    bool selected() const { return selected_; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::shared_ptr<Template> template_;
    bool selected_;
    std::function<void()> onTap_;
    QImage picture_;
};

// The rows of cards with "Cancel" and "Create" under them; reaching the end of the list asks for
// the next page while the last one was full.
class InnerTemplateListView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPageSize = 39;

    InnerTemplateListView(MainPageStore& store, QList<std::shared_ptr<Template>> templates, bool hasMore,
                          choose_template_alert::OnCreate onCreate, std::function<void()> onClose,
                          QWidget* parent = nullptr);

    int selectedIndex() const { return selectedIndex_; }
    bool hasMore() const { return hasMore_; }
    bool loadingMore() const { return loadingMore_; }
    bool creating() const { return creating_; }
    const QList<std::shared_ptr<Template>>& templates() const { return templates_; }
    QScrollArea* list() const { return list_; }

    void select(int index);
    void create();
    void cancel();

private:
    void scrollListener();
    QCoro::Task<void> loadMore();
    void layoutRows();

    MainPageStore& store_;
    QList<std::shared_ptr<Template>> templates_;
    bool hasMore_;
    bool loadingMore_ = false;
    bool creating_ = false;
    int selectedIndex_ = -1;
    choose_template_alert::OnCreate onCreate_;
    std::function<void()> onClose_;
    QScrollArea* list_;
    ConfirmButton* createButton_ = nullptr;
};

// The dialog's panel: the title bar over the first page's loading, reload, empty or list body.
class ChooseTemplateView : public AlertPanel {
    Q_OBJECT

public:
    enum class State { loading, failed, empty, loaded };

    ChooseTemplateView(MainPageStore& store, choose_template_alert::OnCreate onCreate,
                       std::function<void()> onClose, QWidget* parent = nullptr);

    State state() const { return state_; }
    // The list once the first page has arrived with templates; null otherwise.
    InnerTemplateListView* listView() const { return listView_; }
    void reload();
    // Closes the dialog and runs onClose, once.
    void leave();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> loadFirstPage();
    void showState(State state, QList<std::shared_ptr<Template>> templates = {}, bool hasMore = false);

    MainPageStore& store_;
    choose_template_alert::OnCreate onCreate_;
    std::function<void()> onClose_;
    State state_ = State::loading;
    bool left_ = false;
    QWidget* body_ = nullptr;
    InnerTemplateListView* listView_ = nullptr;
};
