#include "app/view/space/space_dialogs.h"

SpaceDialogs& spaceDialogs() {
    static SpaceDialogs dialogs;
    return dialogs;
}
