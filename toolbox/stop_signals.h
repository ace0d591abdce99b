// SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C, the end of the session) as a request to stop. The
// handler only writes the signal's number into a pipe; the thread that made the object reads it
// through a QSocketNotifier and runs the stop action there, so that nothing of the window is
// touched from the handler itself. One object at a time; it gives the earlier handlers back when
// it goes.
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
    explicit StopSignals(std::function<void()> onStop, QObject* parent = nullptr);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Whether the handlers are in place (false when the pipe could not be made or another
    // object holds them).
    bool Installed() const { return notifier != nullptr; }

  private:
    void Arrived();

    std::function<void()> onStop;
    std::unique_ptr<QSocketNotifier> notifier;
    std::array<int, 2> pipeEnds{-1, -1};
    std::array<struct sigaction, 3> previous{};
};

}  // namespace toolbox
