/*
 * Tells whether one file changed, using two inotify watches on one non-blocking descriptor: one on
 * its folder, one on the file itself. Start sets them up; TakeChanges drains the queue, then
 * renews the file watch so that a replacement is followed too. Until Start succeeds, TakeChanges
 * returns false.
 */
#include "platform/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform {

namespace {

constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
// The file itself, through a link too: what its folder's watch does not see.
constexpr std::uint32_t kFileEvents =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FileWatch::FileWatch(std::string path) : path_(std::move(path)) {
    name_ = std::filesystem::path(path_).filename().string();
}

FileWatch::~FileWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileWatch::Start() {
    if (fd_ >= 0) return true;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    folderWatch_ =
        ::inotify_add_watch(fd_, folder.empty() ? "." : folder.c_str(), kFolderEvents | IN_ONLYDIR);
    // The folder watch is what sees a replacement arrive, so Start fails without it; resetting fd_
    // lets a later call try again.
    if (folderWatch_ < 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    // The file may not exist yet: its creation then shows through the folder watch.
    WatchFile();
    return true;
}

void FileWatch::WatchFile() {
    // Adding a watch again is harmless: the same file keeps its watch, a new one gets its own.
    const int watch = ::inotify_add_watch(fd_, path_.c_str(), kFileEvents);
    if (watch >= 0) fileWatch_ = watch;
}

bool FileWatch::TakeChanges() {
    if (fd_ < 0) return false;
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // EAGAIN: all read
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            // IN_IGNORED only says that the watch has ended, not that the file changed.
            if (event.wd == fileWatch_ && (event.mask & IN_IGNORED) == 0) changed = true;
            // The kernel may pad the name with null bytes that len counts, so it is compared as a
            // C string.
            if (event.wd == folderWatch_ && event.len > 0 && name == name_) changed = true;
            // Events were dropped, perhaps the file's own, so this counts as a change.
            if ((event.mask & IN_Q_OVERFLOW) != 0) changed = true;
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    if (changed) WatchFile();
    return changed;
}

}  // namespace platform
