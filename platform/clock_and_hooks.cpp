// The performance counter, the wait step with its message pump, and the message-box hook.
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/backend.h"
#include "platform/backend_state.h"
#include "platform/platform.h"

namespace platform {

namespace {

std::mutex pumpAndBoxHandlerMutex;
std::function<void()> messagePump;
std::thread::id pumpThread;
MessageBoxHandler messageBoxHandler;

}  // namespace

// A run holds its machine, which cannot change under it: its clock is read without the lock
// and the count that the installed machine needs.
std::int64_t QueryPerformanceCounter() {
    if (Backend* held = detail::HeldBackend()) return held->Counter();
    return detail::CurrentBackend()->Counter();
}

std::int64_t QueryPerformanceFrequency() {
    if (Backend* held = detail::HeldBackend()) return held->Frequency();
    return detail::CurrentBackend()->Frequency();
}

void WaitStep(double remainingSeconds) {
    std::function<void()> pump;
    {
        std::lock_guard lock(pumpAndBoxHandlerMutex);
        if (messagePump && pumpThread == std::this_thread::get_id()) pump = messagePump;
    }
    if (pump) {
        // A wait must end on time whatever the window does while it is pumped.
        try {
            pump();
        } catch (...) {
        }
    }
    if (Backend* held = detail::HeldBackend()) {
        held->Idle(remainingSeconds);
        return;
    }
    detail::CurrentBackend()->Idle(remainingSeconds);
}

void SetMessagePump(std::function<void()> pump) {
    std::lock_guard lock(pumpAndBoxHandlerMutex);
    messagePump = std::move(pump);
    pumpThread = std::this_thread::get_id();
}

void ClearMessagePump() {
    std::lock_guard lock(pumpAndBoxHandlerMutex);
    messagePump = nullptr;
    pumpThread = std::thread::id();
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard lock(pumpAndBoxHandlerMutex);
    messageBoxHandler = std::move(handler);
}

void ShowMessageBox(const std::string& text, const std::string& caption, MessageBoxIcon icon) {
    MessageBoxHandler handler;
    {
        std::lock_guard lock(pumpAndBoxHandlerMutex);
        handler = messageBoxHandler;
    }
    if (handler) {
        handler(text, caption, icon);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

}  // namespace platform
