#include "toolbox/stop_signals.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <tuple>

namespace toolbox {

namespace {

struct HandledSignal {
    int number;
    bool stops;  // a request to stop; otherwise ignored
};

constexpr std::array<HandledSignal, 7> kHandledSignals = {{
    {SIGTERM, true},
    {SIGINT, true},
    {SIGHUP, true},
    {SIGQUIT, true},
    {SIGPIPE, false},
    {SIGUSR1, false},
    {SIGUSR2, false},
}};

// The pipe's write end while an object holds the handlers; the handler reads nothing else.
std::atomic<int> signalPipe{-1};
// Handlers between reading the pipe's end and writing into it: the end is closed only once none
// is, so that no byte goes into a descriptor number reused since.
std::atomic<int> handlersWriting{0};

extern "C" void WriteSignalNumber(int number) {
    const int saved = errno;
    handlersWriting.fetch_add(1);
    const int fd = signalPipe.load();
    const auto byte = static_cast<unsigned char>(number);
    if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
        // A full pipe already holds a request that the window thread has still to read.
    }
    handlersWriting.fetch_sub(1);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals(std::function<void()> givenOnStop, Release givenRelease, QObject* parent)
    : QObject(parent), onStop(std::move(givenOnStop)), release(givenRelease) {
    static_assert(kHandledSignals.size() == std::tuple_size_v<decltype(previous)>);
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
    struct sigaction stop {};
    stop.sa_handler = WriteSignalNumber;
    sigemptyset(&stop.sa_mask);
    // Calls the signal breaks into carry on, so that a running test sees no failure of its own.
    // The handler stays for every later signal (no SA_RESETHAND): a second stop signal during the
    // stop only repeats the request.
    stop.sa_flags = SA_RESTART;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < kHandledSignals.size(); ++i)
        ::sigaction(kHandledSignals[i].number, kHandledSignals[i].stops ? &stop : &ignore,
                    &previous[i]);
}

StopSignals::~StopSignals() {
    if (!notifier) return;
    if (release == Release::OnDestruction) {
        for (std::size_t i = 0; i < kHandledSignals.size(); ++i)
            ::sigaction(kHandledSignals[i].number, &previous[i], nullptr);
    }
    signalPipe.store(-1);
    while (handlersWriting.load() != 0) ::sched_yield();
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
