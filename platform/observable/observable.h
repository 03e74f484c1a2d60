#pragma once

// Observable stores: named cells and collections, actions that batch their writes, and
// observers that re-run after the actions that wrote what they read. Main thread only.

#include "platform/observable/action.h"
#include "platform/observable/async_action.h"
#include "platform/observable/cell.h"
#include "platform/observable/collections.h"
#include "platform/observable/observer.h"
