// The user whose rights decide where the programs keep their files: the user at the desktop, also
// when the process runs as root on their behalf. The program's folders (disklib/program_folders.h)
// are judged for this user; the window programs name them at start.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace platform {

struct FolderUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups
};

// The user `uid` with the groups the system's databases give; no groups when it knows no such
// user.
FolderUser FolderUserFor(uid_t uid);
// Programs set the desktop user at start; without it the process's real user counts.
void SetFolderUser(const std::optional<FolderUser>& user);
FolderUser CurrentFolderUser();

}  // namespace platform
