// A user of a volume who keeps swapping two names of a folder (renameat2 with RENAME_EXCHANGE), as
// a hostile user would while the program removes a file at one of them: a process of its own,
// running as another user id where asked, until it is paused or stopped. Needs fork; setting the
// user id needs root.
#pragma once

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>

namespace testsupport {

class SwappingUser {
  public:
    // Swaps `first` and `second` in `folder` as user and group `uid` (no change where it is -1),
    // paused until Resume.
    SwappingUser(const std::string& folder, std::string first, std::string second, int uid)
        : first_(std::move(first)), second_(std::move(second)) {
        void* shared = ::mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return;
        state_ = new (shared) State();
        // Opened before the user id changes: the folders above it may be root's alone.
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return;
        const pid_t parent = ::getpid();
        child_ = ::fork();
        if (child_ == 0) Run(dir, uid, parent);
        ::close(dir);
    }
    ~SwappingUser() {
        if (child_ > 0) {
            Command(kStop);
            int status = 0;
            ::waitpid(child_, &status, 0);
        }
        if (state_ != nullptr) ::munmap(state_, sizeof(State));
    }
    SwappingUser(const SwappingUser&) = delete;
    SwappingUser& operator=(const SwappingUser&) = delete;

    // Whether the user is there, paused, as the user id asked.
    bool Ready() const { return child_ > 0 && WaitFor(kPaused); }
    void Resume() {
        Command(kRun);
        WaitFor(kRunning);
    }
    // Back between two swaps: false when the user did not come there in time.
    bool Pause() {
        Command(kPause);
        return WaitFor(kPaused);
    }
    long Swaps() const { return state_ != nullptr ? state_->swaps.load() : 0; }

  private:
    enum : int { kRun, kPause, kStop };
    enum : int { kStarting, kRunning, kPaused, kFailed };
    struct State {
        std::atomic<int> command{kPause};
        std::atomic<int> where{kStarting};
        std::atomic<long> swaps{0};
    };

    static long Futex(std::atomic<int>& word, int operation, int value) {
        return ::syscall(SYS_futex, reinterpret_cast<int*>(&word), operation, value, nullptr,
                         nullptr, 0);
    }

    [[noreturn]] void Run(int dir, int uid, pid_t parent) {
        // Ends with the test, whatever ends it: a user left swapping would keep its mount busy.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(3);
        if (uid >= 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) {
            state_->where = kFailed;
            ::_exit(2);
        }
        for (;;) {
            const int command = state_->command.load();
            if (command == kStop) ::_exit(0);
            if (command == kPause) {
                state_->where = kPaused;
                Futex(state_->command, FUTEX_WAIT, kPause);
                continue;
            }
            state_->where = kRunning;
            if (::renameat2(dir, first_.c_str(), dir, second_.c_str(), RENAME_EXCHANGE) == 0)
                ++state_->swaps;
        }
    }

    void Command(int command) {
        if (state_ == nullptr) return;
        state_->command = command;
        Futex(state_->command, FUTEX_WAKE, 1);
    }

    // Waits, up to a deadline a loaded machine meets, until the user is `where`.
    bool WaitFor(int where) const {
        if (state_ == nullptr) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (state_->where.load() != where) {
            if (state_->where.load() == kFailed || std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    std::string first_;
    std::string second_;
    State* state_ = nullptr;
    pid_t child_ = -1;
};

}  // namespace testsupport
