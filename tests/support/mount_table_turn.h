// Tests that mount file systems or make mount namespaces take turns, across test programs and
// runs on one machine: a namespace made while another test's mount stands keeps a copy of that
// mount, so the device would stay mounted after its own test unmounts it.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace testsupport {

class MountTableTurn {
  public:
    // Waits for the turn. A lock file that cannot be opened (a link, another user's) gives no
    // turn: the test still runs, as it would alone.
    MountTableTurn() {
        const std::string path =
            (std::filesystem::temp_directory_path() / "tarvolin-tests-mount-table.lock").string();
        lock_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock_ >= 0) ::flock(lock_, LOCK_EX);
    }
    // A child that was forked with the turn holds it too, until it ends.
    ~MountTableTurn() {
        if (lock_ >= 0) ::close(lock_);
    }
    MountTableTurn(const MountTableTurn&) = delete;
    MountTableTurn& operator=(const MountTableTurn&) = delete;

  private:
    int lock_ = -1;
};

}  // namespace testsupport
