#pragma once

#include "app/styles/fonts.h"

#include <QLabel>
#include <QWidget>
#include <functional>

// The states the browsing pages share below their header.
namespace page_states {

// 200 pixels down, the spinner with "Loading..." under it, centred.
QWidget* loadingView(QWidget* parent);
// The outlined "Reload" control centred in the free area.
QWidget* reloadView(std::function<void()> onReload, QWidget* parent);
// The faint line under a page's header band, 63 pixels down, as wide as the page body.
void paintHeaderDivider(QWidget& band);
// One line of plain text (never rich text) in the given look.
QLabel* plainLabel(const QString& text, const TextStyle& style, QWidget* parent);

} // namespace page_states
