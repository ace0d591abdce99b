// SIGTERM, SIGINT, SIGHUP and SIGQUIT (a kill, Ctrl+C, the end of the session, Ctrl+\) as a
// request to stop. The handler only writes the signal's number into a pipe; the thread that made
// the object reads it through a QSocketNotifier and runs the stop action there, so that nothing of
// the window is touched from the handler itself. SIGPIPE, SIGUSR1 and SIGUSR2 are ignored while
// the object holds the handlers: a write to a closed pipe or socket fails with EPIPE instead, and
// the user signals ask nothing of this program. One object at a time.
#pragma once

#include <signal.h>

#include <QObject>
#include <QSocketNotifier>
#include <array>
#include <functional>
#include <memory>

namespace toolbox {

class StopSignals : public QObject {
    Q_OBJECT

  public:
    // What becomes of the handlers when the object goes.
    enum class Release {
        // The earlier handlers are given back.
        OnDestruction,
        // They stay until the process ends, a stop signal then doing nothing: a program that ends
        // with the object is not cut short in the clean-up that follows it.
        AtExit,
    };

    explicit StopSignals(std::function<void()> onStop, Release release = Release::OnDestruction,
                         QObject* parent = nullptr);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Whether the handlers are in place (false when the pipe could not be made or another
    // object holds them).
    bool Installed() const { return notifier != nullptr; }

  private:
    void Arrived();

    std::function<void()> onStop;
    Release release;
    std::unique_ptr<QSocketNotifier> notifier;
    std::array<int, 2> pipeEnds{-1, -1};
    // The stop signals' earlier handlers, then the ignored signals' earlier dispositions.
    std::array<struct sigaction, 7> previous{};
};

}  // namespace toolbox
