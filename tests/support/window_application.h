// What every window test program needs: one application object for the whole run, and ways to
// let the window's queued calls and timers run.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <functional>

// The leak checker of the sanitizer build reads this: fontconfig keeps the font configuration
// that Qt loads for the window's texts until the process ends, and never frees it; on a real X
// display Qt's session bus connection (libdbus) keeps its buffers the same way.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace windowtest {

inline QApplication& Application() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    static int argc = 1;
    static char name[] = "window_test";
    static char* argv[] = {name, nullptr};
    // Kept for the whole run: widgets of several tests share it.
    static auto* application = new QApplication(argc, argv);
    return *application;
}

// What a whole diagnostic scan (60 virtual seconds of reads, then the 512 MiB write half on a
// real file) may take in real time before a test calls it stuck. A bound against a hang, not a
// speed figure: a loaded machine's shared disk can take many times the usual few seconds, and a
// sanitizer build's checks cost four times more again.
#ifdef __SANITIZE_ADDRESS__
inline constexpr int kScanRealMilliseconds = 480000;
#else
inline constexpr int kScanRealMilliseconds = 240000;
#endif

// How long a test waits for the window system or another process (a window shown, exposed or
// activated, a started program's answer) before it calls it lost: the whole suite runs with
// `ctest -j$(nproc)` beside other builds, where an answer of a tenth of a second comes tens of
// seconds late.
inline constexpr int kWaitMilliseconds = 60000;

// Runs the window's queued calls and timers until `done` holds or `milliseconds` have passed.
inline bool ProcessEventsUntil(const std::function<bool()>& done,
                               int milliseconds = kWaitMilliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline void ProcessEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace windowtest
