// Loop devices over images of a test's own, with their file systems and mount points, undone in
// reverse order when the lab goes (the kernel detaches an auto-clearing loop device by itself
// should the test die). Needs root.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/swap.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

inline bool RunQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Whether this kernel has a driver of the file system type (/proc/filesystems).
inline bool KernelHas(const std::string& type) {
    std::ifstream known("/proc/filesystems");
    std::string line;
    while (std::getline(known, line))
        if (line.size() > type.size() && line.ends_with(type) &&
            (line[line.size() - type.size() - 1] == '\t' ||
             line[line.size() - type.size() - 1] == ' '))
            return true;
    return false;
}

// Loop devices, images and mount points that a test made, undone in reverse order.
class LoopLab {
  public:
    explicit LoopLab(std::string name) {
        std::replace(name.begin(), name.end(), '/', '_');  // parameterised test names
        folder_ = fs::temp_directory_path() /
                  ("tarvolin-loop-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    ~LoopLab() {
        for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo) (*undo)();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    LoopLab(const LoopLab&) = delete;
    LoopLab& operator=(const LoopLab&) = delete;

    // A new image file of its own.
    std::string Image(const std::string& name, off_t bytes = kImageBytes) {
        const std::string path = (folder_ / name).string();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, bytes) != 0) return {};
        ::close(fd);
        return path;
    }

    // A loop device over `backing` (a file or device node); empty when none could be set up.
    std::string Attach(const std::string& backing) {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) return {};
        std::string device;
        // Another program may take the free device first: ask again.
        for (int attempt = 0; attempt < 20 && device.empty(); ++attempt) {
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) break;
            const std::string candidate = "/dev/loop" + std::to_string(number);
            const int loop = ::open(candidate.c_str(), O_RDWR | O_CLOEXEC);
            const int file = ::open(backing.c_str(), O_RDWR | O_CLOEXEC);
            if (loop >= 0 && file >= 0 && ::ioctl(loop, LOOP_SET_FD, file) == 0) {
                // Detached by the kernel as well once no one holds it, should the test die.
                loop_info64 info{};
                if (::ioctl(loop, LOOP_GET_STATUS64, &info) == 0) {
                    info.lo_flags |= LO_FLAGS_AUTOCLEAR;
                    ::ioctl(loop, LOOP_SET_STATUS64, &info);
                }
                device = candidate;
                undo_.push_back([loop] {
                    ::ioctl(loop, LOOP_CLR_FD, 0);
                    ::close(loop);
                });
            } else if (loop >= 0) {
                ::close(loop);
            }
            if (file >= 0) ::close(file);
        }
        ::close(control);
        return device;
    }

    // A loop device over an image of its own.
    std::string NewLoopDevice(const std::string& name) {
        const std::string image = Image(name + ".img");
        return image.empty() ? std::string() : Attach(image);
    }

    bool MakeFileSystem(const std::string& device) {
        return RunQuietly("mke2fs -q -F -t ext2 " + device);
    }

    // Mounts `device` on a new folder; empty when it cannot.
    std::string Mount(const std::string& device) {
        const fs::path at = folder_ / ("mnt" + std::to_string(mounts_++));
        fs::create_directories(at);
        if (::mount(device.c_str(), at.c_str(), "ext2", 0, nullptr) != 0) return {};
        undo_.push_back([at] { ::umount2(at.c_str(), MNT_DETACH); });
        return at.string();
    }

    bool SwapOn(const std::string& device) {
        if (!RunQuietly("mkswap " + device) || ::swapon(device.c_str(), 0) != 0) return false;
        undo_.push_back([device] { ::swapoff(device.c_str()); });
        return true;
    }

    // Keeps a file open inside a mount, then detaches the mount lazily: the file system lives on.
    bool UnmountLazilyWithAFileOpen(const std::string& mountPoint) {
        const int file = ::open((mountPoint + "/kept").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (file < 0) return false;
        undo_.push_back([file] { ::close(file); });
        return ::umount2(mountPoint.c_str(), MNT_DETACH) == 0;
    }

    // Mounts `device` in a mount namespace of a child process only; the child keeps it until the
    // lab is undone.
    bool MountInAnotherNamespace(const std::string& device) {
        const fs::path at = folder_ / "elsewhere";
        fs::create_directories(at);
        return InAChild([device, at] {
            return ::unshare(CLONE_NEWNS) == 0 &&
                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount(device.c_str(), at.c_str(), "ext2", 0, nullptr) == 0;
        });
    }

    // Another process claims `device` with an exclusive open and holds it until the lab is undone.
    bool ClaimInAnotherProcess(const std::string& device) {
        return InAChild([device] {
            return ::open(device.c_str(), O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC) >= 0;
        });
    }

    // The mount at `at` goes with the rest: at once where it can, else lazily.
    void UnmountAtUndo(const std::string& at) {
        undo_.push_back([at] {
            if (::umount2(at.c_str(), 0) != 0) ::umount2(at.c_str(), MNT_DETACH);
        });
    }

    // The lab's own folder, and a step to undo with the rest.
    const fs::path& Folder() const { return folder_; }
    void AtUndo(std::function<void()> undo) { undo_.push_back(std::move(undo)); }

  private:
    static constexpr off_t kImageBytes = 8 << 20;

    // Runs `take` in a child process, which keeps what it took until the lab is undone; whether
    // `take` succeeded.
    bool InAChild(const std::function<bool()>& take) {
        int ready[2], done[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return false;
        if (::pipe2(done, O_CLOEXEC) != 0) return false;
        const pid_t child = ::fork();
        if (child < 0) return false;
        if (child == 0) {
            // Only the parent may keep the pipes open, or the child would never see the end.
            ::close(ready[0]);
            ::close(done[1]);
            const char status = take() ? 0 : 1;
            (void)!::write(ready[1], &status, 1);
            char go = 0;
            (void)!::read(done[0], &go, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        char status = 1;
        const bool taken = ::read(ready[0], &status, 1) == 1 && status == 0;
        ::close(ready[0]);
        undo_.push_back([child, release = done[1]] {
            ::close(release);
            ::waitpid(child, nullptr, 0);
        });
        return taken;
    }

    fs::path folder_;
    std::vector<std::function<void()>> undo_;
    int mounts_ = 0;
};

}  // namespace testsupport
