#pragma once

#include "OwnedHandle.h"

// A new manual-reset event, not signalled; a failure to make one is raised.
OwnedHandle createManualResetEvent();
