#pragma once

#include "app/view/explore/paged_grid.h"
#include "app/view/main_view/store/main_page_store.h"

#include <QWidget>
#include <functional>
#include <memory>

using TemplateList = QList<std::shared_ptr<Template>>;

// One template: its picture and name; hovering shows "Create from Template".
class TemplateCardView : public QWidget {
    Q_OBJECT

public:
    TemplateCardView(double width, double imageHeight, double nameHeight, std::shared_ptr<Template> templ,
                     std::function<void()> onTap, QWidget* parent = nullptr);

    bool hovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::shared_ptr<Template> template_;
    double imageHeight_;
    std::function<void()> onTap_;
    QImage picture_;
    bool hovered_ = false;
};

// The paged grid of templates: 40 more each time it reaches its end.
class TemplateListView : public PagedGrid {
    Q_OBJECT

public:
    TemplateListView(std::shared_ptr<TemplateList> templates, bool more, std::function<void(int index)> onTap,
                     MainPageStore& store, QWidget* parent = nullptr);
};

// The "Templates" tab of CREATE: a click on a card creates a draft space from the template and
// opens it in the creation tool.
class TemplateView : public QWidget {
    Q_OBJECT

public:
    explicit TemplateView(MainPageStore& store, QWidget* parent = nullptr);

    enum class State { loading, failed, loaded };
    State state() const { return state_; }
    const TemplateList& templates() const { return *templates_; }
    bool more() const { return more_; }
    // Whether a creation is waiting for its outcome (further clicks are ignored meanwhile).
    bool creating() const { return creating_; }
    void reload();

    // The page in its frame with the navigation: what the main view shows for "template".
    static QWidget* page(MainPageStore& store);

private:
    QCoro::Task<void> load(int count, bool first);
    QCoro::Task<void> create(std::shared_ptr<Template> templ);
    void showState(State state);

    MainPageStore& store_;
    std::shared_ptr<TemplateList> templates_ = std::make_shared<TemplateList>();
    bool more_ = false;
    bool creating_ = false;
    State state_ = State::loading;
    QWidget* body_ = nullptr;
};
