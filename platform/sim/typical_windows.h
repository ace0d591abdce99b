// The raw operating-system facts of a typical Windows of each release code, for the shortcut
// "windowsRelease" of a machine file's "os" section.
#pragma once

#include "platform/os_facts.h"

namespace platform::sim {

// False for a code that no Windows has (12, 14 to 98, above 99).
bool TypicalWindows(int releaseCode, OsFacts& facts);

// The release codes that TypicalWindows knows, for messages: "0-11, 13 or 99".
const char* KnownReleaseCodes();

}  // namespace platform::sim
