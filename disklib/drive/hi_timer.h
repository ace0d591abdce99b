// Interval timer on the platform's performance counter, with waits that keep the window
// responsive and can be aborted from another thread.
#pragma once

#include <atomic>
#include <cstdint>

class HiTimer {
  public:
    HiTimer();
    ~HiTimer();
    HiTimer(const HiTimer&) = delete;
    HiTimer& operator=(const HiTimer&) = delete;

    void Start();
    void Restart(bool reset);
    void Stop();
    void Reset();
    long double ElapsedSeconds();
    long double TotalSeconds() const;
    void WaitSeconds(double seconds);
    void WaitMilliseconds(double milliseconds);
    // Safe to call from any thread while another waits.
    void AbortWait();

    bool IsRunning() const { return running; }

  private:
    // Waits until the elapsed seconds times `scale` reach `limit`.
    void WaitUntil(long double limit, long double scale);

    std::int64_t frequency = 0;
    std::int64_t startCount = 0;
    std::int64_t lastReading = 0;
    std::int64_t accumulatedTicks = 0;
    std::int64_t overheadTicks = 0;
    std::uint8_t unavailable = 0;
    std::atomic<std::uint8_t> abortRequested{0};
    // Kept apart from startCount: a counter that starts at 0 still gives a running timer.
    bool running = false;
};
