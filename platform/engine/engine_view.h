#pragma once

#include "platform/engine/engine_export.h"

#include <QPointer>
#include <QWidget>

namespace engine {

// The widget in which the application draws: it hosts the application's root widget, filling
// it. The runner makes it the child content of its main window.
class ZORVAN_ENGINE_EXPORT EngineView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kObjectName = "ENGINEVIEW";

    explicit EngineView(QWidget* parent = nullptr);

    // Takes ownership of the root widget; a previous root widget is deleted.
    void setRootWidget(QWidget* root);
    QWidget* rootWidget() const { return root_; }

private:
    QPointer<QWidget> root_;
};

} // namespace engine
