// A user of a simulated volume whose root anyone may write, as the program's clean-up meets one:
// acting as another user id in a child process, with a file of their own beside the test file, and
// the moments of a removal at which a test acts as that user (platform/own_files/private_folder.h).
// Needs root (fork and setuid).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/own_files/private_folder.h"

namespace testsupport {

// Not root: a user of the machine who may write the volume's root.
inline constexpr int kVolumeUser = 4242;
// Another user of the machine.
inline constexpr int kOtherUser = 4343;
inline const std::string kUsersBytes(4096, 'u');

inline std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline ino_t InodeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Runs `work` as the volume's user in a child process, from the open folder `dir` (the folders
// above it are root's alone); its success.
inline bool AsUser(int dir, const std::function<bool(int dir)>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kVolumeUser) != 0 || ::setuid(kVolumeUser) != 0) ::_exit(2);
        ::_exit(work(dir) ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The user's file "mine", kUsersBytes, made in the open folder `at`.
inline bool MakeUsersFile(int at) {
    const int mine = ::openat(at, "mine", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool written = mine >= 0 && ::write(mine, kUsersBytes.data(), kUsersBytes.size()) ==
                                          static_cast<ssize_t>(kUsersBytes.size());
    if (mine >= 0) ::close(mine);
    return written;
}

inline bool SwapWithMine(int at) {
    return ::renameat2(at, "Test.tmp", at, "mine", RENAME_EXCHANGE) == 0;
}

// The names of the program's private folders in `volume`, as root sees them.
inline std::vector<std::string> PrivateFolderNames(const std::string& volume) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(volume)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".tarvolin-delete-")) names.push_back(name);
    }
    return names;
}

// No folder of root's in `volume`: none the program made is left, under its name or another.
inline bool NoFolderOfThePrograms(const std::string& volume) {
    for (const auto& entry : std::filesystem::directory_iterator(volume)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0)
            return false;
    }
    return true;
}

// Sets the removal's step hook for one test and takes it away again.
class StepHook {
  public:
    explicit StepHook(std::function<void(platform::RemovalStep)> hook) {
        platform::SetRemovalStepHook(std::move(hook));
    }
    ~StepHook() { platform::SetRemovalStepHook(nullptr); }
    StepHook(const StepHook&) = delete;
    StepHook& operator=(const StepHook&) = delete;
};

}  // namespace testsupport
