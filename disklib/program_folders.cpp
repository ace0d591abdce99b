/*
 * Works out, as plain path strings, where logs, dumps and lasting state belong. The choice runs
 * from the program's folder, through the question whether that is a system folder, to a write test
 * that picks the preferred place or a fallback. Nothing is cached except the two overrides, so
 * each call judges the file system afresh and a new override takes effect from the next call on.
 */
#include "disklib/program_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgramName = "Tarvolin";
constexpr const char* kSystemLogFolder = "/var/log/tarvolin";
constexpr const char* kSystemStateFolder = "/var/lib/tarvolin";

// The trees where a system keeps installed programs: never written by the program itself.
constexpr const char* kSystemProgramTrees[] = {"/usr",   "/bin",   "/sbin",   "/lib",
                                               "/lib32", "/lib64", "/libx32", "/opt"};

// Guards both override strings, where empty means no override. It is not recursive, so code that
// holds it must not call ProgramFolder, SystemLogFolder or the setters.
std::mutex settingsMutex;
std::string programFolderOverride;
std::string systemLogFolderOverride;

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    // A HOME that is unset or relative is passed over for the password entry of the real user, and
    // without one the root folder is used.
    if (home != nullptr && *home == '/') return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/";
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are to be
// ignored), else the default under the home folder.
std::string XdgFolder(const char* variable, const char* defaultUnderHome) {
    const char* value = std::getenv(variable);
    // With HOME=/home/u, a relative XDG_STATE_HOME=state is ignored and the result is
    // /home/u/.local/state/Tarvolin.
    const std::string base =
        value != nullptr && *value == '/' ? std::string(value) : HomeFolder() + defaultUnderHome;
    return base + "/" + kProgramName;
}

// Creating an entry in a folder takes both write and search permission. access() judges by the
// process's real user id, not by the desktop user that UserMayWrite is given.
bool ProcessMayWriteFolder(const std::string& path) {
    std::error_code failure;
    return fs::is_directory(path, failure) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

// `path` when the process can write it (a writable folder that is no link, or missing in a
// writable parent), else `fallback`.
std::string UsableOr(const std::string& path, const std::string& fallback) {
    std::error_code failure;
    // symlink_status looks at the link itself, so even a dangling link is recognised and refused.
    // This test must precede the existence test, which a link would pass.
    const fs::file_status status = fs::symlink_status(path, failure);
    if (fs::is_symlink(status)) return fallback;
    if (fs::exists(status)) return ProcessMayWriteFolder(path) ? path : fallback;
    return ProcessMayWriteFolder(fs::path(path).parent_path().string()) ? path : fallback;
}

bool InTree(const std::string& folder, const std::string& tree) {
    // The added slash keeps the match on whole names: /usr covers /usr/bin but not /usrdata.
    return folder == tree || folder.rfind(tree + "/", 0) == 0;
}

}  // namespace

std::string ProgramFolder() {
    {
        std::lock_guard lock(settingsMutex);
        if (!programFolderOverride.empty()) return programFolderOverride;
    }
    std::error_code failure;
    const fs::path executable = fs::read_symlink("/proc/self/exe", failure);
    if (failure) return fs::current_path(failure).string();
    return executable.parent_path().string();
}

void SetProgramFolderOverride(const std::string& folder) {
    std::lock_guard lock(settingsMutex);
    programFolderOverride = folder;
}

bool UserMayWrite(const std::string& folder, const FolderUser& user) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    struct statvfs fileSystem {};
    // Asked before the root shortcut, because root cannot write to a read-only mount either. If
    // statvfs fails, the permission bits decide alone.
    if (::statvfs(folder.c_str(), &fileSystem) == 0 && (fileSystem.f_flag & ST_RDONLY) != 0)
        return false;
    if (user.uid == 0) return true;
    // The first class that fits decides, as in the kernel: the owner of a folder with mode 0577 is
    // refused although group and others may write.
    if (info.st_uid == user.uid) return (info.st_mode & S_IWUSR) != 0;
    const bool inGroup =
        info.st_gid == user.gid ||
        std::find(user.groups.begin(), user.groups.end(), info.st_gid) != user.groups.end();
    if (inGroup) return (info.st_mode & S_IWGRP) != 0;
    return (info.st_mode & S_IWOTH) != 0;
}

bool IsSystemFolder(const std::string& folder, const FolderUser& user) {
    std::error_code failure;
    // Links are resolved first, so /home/u/app pointing to /opt/app is judged as /opt/app. If that
    // fails, the path is judged as given.
    const std::string resolved = fs::weakly_canonical(folder, failure).string();
    const std::string& judged = failure ? folder : resolved;
    for (const char* tree : kSystemProgramTrees)
        if (InTree(judged, tree)) return true;
    // A folder that does not exist also counts as a system folder, since UserMayWrite is false for
    // it.
    return !UserMayWrite(judged, user);
}

bool ProgramIsInstalled() {
    return IsSystemFolder(ProgramFolder(), CurrentFolderUser());
}

std::string UserStateFolder() {
    return XdgFolder("XDG_STATE_HOME", "/.local/state");
}

std::string UserDataFolder() {
    return XdgFolder("XDG_DATA_HOME", "/.local/share");
}

std::string SystemLogFolder() {
    std::lock_guard lock(settingsMutex);
    return systemLogFolderOverride.empty() ? kSystemLogFolder : systemLogFolderOverride;
}

void SetSystemLogFolderOverride(const std::string& folder) {
    std::lock_guard lock(settingsMutex);
    systemLogFolderOverride = folder;
}

std::string ProgramStateFolder() {
    return ::geteuid() == 0 ? kSystemStateFolder : UserStateFolder();
}

std::string FolderBesideProgram(const std::string& name, const std::string& fallback) {
    return UsableOr(ProgramFolder() + "/" + name, fallback);
}

std::string LogFolder() {
    // Two users are involved: the folder user decides whether the program is installed, the
    // process whether the log folder is writable. The user's state folder is returned as last
    // resort without a write test.
    if (ProgramIsInstalled()) return UsableOr(SystemLogFolder(), UserStateFolder());
    return FolderBesideProgram("Log", UserStateFolder());
}

std::string DumpFolder() {
    return LogFolder() + "/Dumps";
}
