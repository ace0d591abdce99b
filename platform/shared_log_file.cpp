#include "platform/shared_log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

SharedLogFile::~SharedLogFile() {
    Close();
}

bool SharedLogFile::Open(const std::string& filePath) {
    Close();
    // Never through a link: a root process would empty and write whatever file it points at.
    const int opened =
        ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (opened < 0) return false;
    // The exclusive lock is had only when no other writer holds the log: its lines are then an
    // earlier run's and are dropped. Either way the log is then held shared, so that a writer
    // that starts later appends instead.
    if (::flock(opened, LOCK_EX | LOCK_NB) == 0 && ::ftruncate(opened, 0) != 0) {
        ::close(opened);
        return false;
    }
    ::flock(opened, LOCK_SH | LOCK_NB);
    descriptor = opened;
    path = filePath;
    return true;
}

bool SharedLogFile::Append(const std::string& text) {
    if (descriptor < 0) return false;
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

void SharedLogFile::Close() {
    if (descriptor < 0) return;
    ::close(descriptor);  // gives up the lock too
    descriptor = -1;
    path.clear();
}

}  // namespace platform
