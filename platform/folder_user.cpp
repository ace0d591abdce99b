/*
 * Looks up a user's primary and supplementary groups in the system's databases, and keeps one
 * mutex-guarded, process-wide choice of user that CurrentFolderUser prefers to the real uid.
 */
#include "platform/folder_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace platform {
namespace {

std::mutex folderUserMutex;
std::optional<FolderUser> folderUser;

}  // namespace

FolderUser FolderUserFor(uid_t uid) {
    FolderUser user;
    user.uid = uid;
    // Stays when the lookup fails, so an unknown user does not get the struct's default gid 0,
    // root's group.
    user.gid = static_cast<gid_t>(-1);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return user;
    user.gid = found->pw_gid;
    int count = 32;
    for (int attempt = 0; attempt < 4; ++attempt) {
        user.groups.resize(static_cast<std::size_t>(count));
        const int wanted = count;
        if (::getgrouplist(found->pw_name, found->pw_gid, user.groups.data(), &count) >= 0) {
            user.groups.resize(static_cast<std::size_t>(count));
            return user;
        }
        // Doubling makes the list grow even if the call left count unchanged: at least 32, 64,
        // 128, then 256 entries.
        count = std::max(count, wanted * 2);
    }
    user.groups.clear();
    return user;
}

void SetFolderUser(const std::optional<FolderUser>& user) {
    std::lock_guard lock(folderUserMutex);
    folderUser = user;
}

FolderUser CurrentFolderUser() {
    {
        std::lock_guard lock(folderUserMutex);
        if (folderUser) return *folderUser;
    }
    // Looked up afresh on each call, after the lock is released.
    return FolderUserFor(::getuid());
}

}  // namespace platform
