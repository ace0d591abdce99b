// Interval timing on the platform's performance counter.
#include "disklib/drive/hi_timer.h"

#include "platform/platform.h"

HiTimer::HiTimer() = default;

HiTimer::~HiTimer() {
    if (running) Stop();
}

void HiTimer::Start() {
    if (frequency == 0 && !unavailable) {
        // Calibrated on the first start, not when the timer is made: a drive object (and its
        // timers) may be made before a machine is installed, and the counter read is that of
        // the machine the timer runs on.
        frequency = platform::QueryPerformanceFrequency();
        if (frequency <= 0) {
            frequency = 0;
            unavailable = 1;
        } else {
            // Two readings in a row measure what a start/stop pair itself takes.
            const std::int64_t first = platform::QueryPerformanceCounter();
            overheadTicks = platform::QueryPerformanceCounter() - first;
        }
    }
    if (unavailable) return;
    startCount = platform::QueryPerformanceCounter();
    running = true;
}

void HiTimer::Restart(bool reset) {
    if (unavailable) return;
    if (reset) Reset();
    Start();
}

void HiTimer::Stop() {
    if (unavailable || !running) return;
    lastReading = platform::QueryPerformanceCounter();
    accumulatedTicks += lastReading - startCount - overheadTicks;
    startCount = 0;
    running = false;
}

void HiTimer::Reset() {
    if (running) Stop();
    accumulatedTicks = 0;
}

long double HiTimer::ElapsedSeconds() {
    if (unavailable || !running) return 0;
    lastReading = platform::QueryPerformanceCounter();
    return static_cast<long double>(lastReading - startCount - overheadTicks) / frequency;
}

long double HiTimer::TotalSeconds() const {
    if (unavailable || frequency == 0) return 0;
    if (!running) return static_cast<long double>(accumulatedTicks) / frequency;
    // Deliberately the last reading, not a fresh one: callers read the total right after a stop
    // or an elapsed query and expect the same instant.
    return static_cast<long double>(accumulatedTicks + lastReading - startCount - overheadTicks) /
           frequency;
}

void HiTimer::WaitSeconds(double seconds) {
    WaitUntil(seconds, 1);
}

void HiTimer::WaitMilliseconds(double milliseconds) {
    WaitUntil(milliseconds, 1000);
}

void HiTimer::AbortWait() {
    abortRequested.store(1);
}

void HiTimer::WaitUntil(long double limit, long double scale) {
    abortRequested.store(0);
    Restart(true);
    // Without a counter the elapsed time never grows; waiting would never end.
    if (unavailable) return;
    for (;;) {
        const long double elapsed = ElapsedSeconds() * scale;
        if (!(elapsed < limit) || abortRequested.load() == 1) break;
        try {
            platform::WaitStep(static_cast<double>((limit - elapsed) / scale));
        } catch (...) {
            // A failing message handler must not end the wait early or escape a drive operation.
        }
    }
    Stop();
}
