#include "toolbox/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace toolbox {

namespace {

constexpr std::array<int, 3> kStopSignals = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end while an object holds the handlers; the handler reads nothing else.
std::atomic<int> signalPipe{-1};

extern "C" void WriteSignalNumber(int number) {
    const int saved = errno;
    const int fd = signalPipe.load();
    const auto byte = static_cast<unsigned char>(number);
    if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
        // A full pipe already holds a request that the window thread has still to read.
    }
    errno = saved;
}

}  // namespace

StopSignals::StopSignals(std::function<void()> givenOnStop, QObject* parent)
    : QObject(parent), onStop(std::move(givenOnStop)) {
    if (::pipe2(pipeEnds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeEnds = {-1, -1};
        return;
    }
    int expected = -1;
    if (!signalPipe.compare_exchange_strong(expected, pipeEnds[1])) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        pipeEnds = {-1, -1};
        return;
    }
    notifier = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &StopSignals::Arrived);
    struct sigaction action {};
    action.sa_handler = WriteSignalNumber;
    sigemptyset(&action.sa_mask);
    // Calls the signal breaks into carry on, so that a running test sees no failure of its own.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        ::sigaction(kStopSignals[i], &action, &previous[i]);
}

StopSignals::~StopSignals() {
    if (!notifier) return;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        ::sigaction(kStopSignals[i], &previous[i], nullptr);
    signalPipe.store(-1);
    notifier.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

void StopSignals::Arrived() {
    unsigned char numbers[64];
    bool any = false;
    for (;;) {
        const ssize_t count = ::read(pipeEnds[0], numbers, sizeof numbers);
        if (count > 0) {
            any = true;
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        break;
    }
    if (any && onStop) onStop();
}

}  // namespace toolbox
