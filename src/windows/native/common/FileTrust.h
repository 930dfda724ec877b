#pragma once

#include "tstrings.h"

#include <windows.h>

// Whether a file the launcher is to trust can have been changed by someone other than the user
// who runs it and the system's own accounts (SYSTEM, the Administrators group, TrustedInstaller):
// whoever can write an archive the JVM maps, or a file of JVM options, can make this user's start
// run their code.
namespace FileTrust {

// What is wrong with a file or folder of this security for `user`, as words that follow its
// quoted path ("is owned by S-1-5-21-...", "lets S-1-1-0 write or delete it"); empty when
// nothing is. An access entry that grants anyone else write or delete access, or a change of
// the security itself, is wrong; entries that deny, and those only inherited by children, are not.
tstring problem(PSECURITY_DESCRIPTOR security, PSID user);

// The same for an open handle (opened with READ_CONTROL) and the user of the process's token.
tstring problemOfOpen(HANDLE handle);

// The SID of the process's user, as SDDL text; raises when the token cannot tell.
tstring userSidText();

} // namespace FileTrust
