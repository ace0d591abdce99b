#include "disklib/program_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgramName = "Tarvolin";

std::mutex overrideMutex;
std::string programFolderOverride;

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/') return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/";
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are to be
// ignored), else the default under the home folder.
std::string XdgFolder(const char* variable, const char* defaultUnderHome) {
    const char* value = std::getenv(variable);
    const std::string base =
        value != nullptr && *value == '/' ? std::string(value) : HomeFolder() + defaultUnderHome;
    return base + "/" + kProgramName;
}

bool WritableFolder(const std::string& path) {
    std::error_code failure;
    return fs::is_directory(path, failure) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string ProgramFolder() {
    {
        std::lock_guard lock(overrideMutex);
        if (!programFolderOverride.empty()) return programFolderOverride;
    }
    std::error_code failure;
    const fs::path executable = fs::read_symlink("/proc/self/exe", failure);
    if (failure) return fs::current_path(failure).string();
    return executable.parent_path().string();
}

void SetProgramFolderOverride(const std::string& folder) {
    std::lock_guard lock(overrideMutex);
    programFolderOverride = folder;
}

std::string UserStateFolder() {
    return XdgFolder("XDG_STATE_HOME", "/.local/state");
}

std::string UserDataFolder() {
    return XdgFolder("XDG_DATA_HOME", "/.local/share");
}

std::string FolderBesideProgram(const std::string& name, const std::string& fallback) {
    const std::string program = ProgramFolder();
    const std::string beside = program + "/" + name;
    std::error_code failure;
    if (fs::exists(beside, failure)) return WritableFolder(beside) ? beside : fallback;
    return WritableFolder(program) ? beside : fallback;
}

std::string LogFolder() {
    return FolderBesideProgram("Log", UserStateFolder());
}

std::string DumpFolder() {
    return LogFolder() + "/Dumps";
}
