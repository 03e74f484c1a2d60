#pragma once

#include "app/view/main_view/updating_view.h"

#include <memory>

class UpdateFilesManager;

// The update screen over the launcher's own download run of the stored plan: its change logs,
// the run itself (progress and outcome), and the gateway host's health check.
UpdatingViewServices updatingViewServices(std::shared_ptr<UpdateFilesManager> plan);
