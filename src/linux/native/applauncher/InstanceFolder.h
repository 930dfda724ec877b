#pragma once

#include "tstrings.h"

// The folder of the user's instance locks and sockets: $XDG_RUNTIME_DIR/quorvel when
// XDG_RUNTIME_DIR is absolute, the user's own and mode 0700, else /tmp/quorvel-{uid}. Made when
// missing; raises when the folder is not the user's own with mode 0700.
tstring instanceFolder();
