// Runs the platform's device-event source on the window thread's event loop: a socket notifier
// for each descriptor the source names calls the source's Dispatch, which tells the listener
// what changed. The window gets its source injected (a fake in tests, which calls the listener
// itself and names no descriptor).
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <vector>

#include "platform/device_events.h"

namespace toolbox {

class DeviceEventPump : public QObject {
    Q_OBJECT

  public:
    DeviceEventPump(std::unique_ptr<platform::DeviceEventSource> source,
                    platform::DeviceEventSource::Listener listener, QObject* parent = nullptr);

    // False when the source can watch nothing (the program then works without device events).
    bool Start();

    // The window holds the machine while an operation runs on it: a change of a simulated
    // machine waits for the operation's end (device_events.h).
    void HoldMachine(bool held);

  private:
    std::unique_ptr<platform::DeviceEventSource> source;
    platform::DeviceEventSource::Listener listener;
    // Last, so that the notifiers go before the source that owns their descriptors.
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
};

}  // namespace toolbox
