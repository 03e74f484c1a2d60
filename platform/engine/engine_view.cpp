/*
 * Swaps the single widget that fills the view, using a layout without margins or spacing.
 */
#include "platform/engine/engine_view.h"

#include <QVBoxLayout>

namespace engine {

EngineView::EngineView(QWidget* parent) : QWidget(parent) {
    setObjectName(kObjectName);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void EngineView::setRootWidget(QWidget* root) {
    if (root == root_) {
        return;
    }
    // root_ is a QPointer, so a root deleted elsewhere reads as null here and is not deleted
    // twice.
    delete root_;
    root_ = root;
    if (root != nullptr) {
        layout()->addWidget(root);
        root->show();
    }
}

} // namespace engine
