#pragma once

#include "app/view/main_view/store/main_page_store.h"
#include "app/view/template_chooser/choose_template_alert.h"

#include <QCoroTask>
#include <chrono>
#include <functional>
#include <memory>

class QWidget;

// The template chooser: shown over context; onClose runs when it closes, onCreate is awaited
// with the chosen template and answers whether the space was made.
using ShowChooseTemplate =
    std::function<void(QWidget* context, std::function<void()> onClose,
                       std::function<QCoro::Task<bool>(std::shared_ptr<Template>)> onCreate)>;

// The Space Info editor of one space; onSaved runs after it saved.
using ShowEditSpaceInfo = std::function<void(QWidget* context, GamePtr game, std::function<void()> onSaved)>;

// The application's Space Info editor with its standard services.
void showSpaceInfoEditor(QWidget* context, GamePtr game, std::function<void()> onSaved);

// What the My Spaces page needs beyond the main page store: the dialogs of other features and
// the pause between making a space and starting the creation tool on it.
struct MySpacesContext {
    ShowChooseTemplate showChooseTemplate = choose_template_alert::showChooseTemplate;
    ShowEditSpaceInfo showEditSpaceInfo = showSpaceInfoEditor;
    std::chrono::milliseconds launchDelay{1000};
};
