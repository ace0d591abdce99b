/*
 * The source is asked for its descriptors only after it has started, and each one then gets a
 * notifier of its own whose signal leads back into the source. Without a source, Start fails and
 * HoldMachine does nothing.
 */
#include "toolbox/device_event_pump.h"

#include <utility>

namespace toolbox {

DeviceEventPump::DeviceEventPump(std::unique_ptr<platform::DeviceEventSource> givenSource,
                                 platform::DeviceEventSource::Listener givenListener,
                                 QObject* parent)
    : QObject(parent), source(std::move(givenSource)), listener(std::move(givenListener)) {}

bool DeviceEventPump::Start() {
    if (!source || !source->Start(listener)) return false;
    for (const platform::WatchedDescriptor& watched : source->Descriptors()) {
        const int fd = watched.fd;
        // An urgent descriptor signals an exceptional condition, which a Read notifier would not
        // report.
        auto notifier = std::make_unique<QSocketNotifier>(
            fd, watched.urgent ? QSocketNotifier::Exception : QSocketNotifier::Read);
        connect(notifier.get(), &QSocketNotifier::activated, this,
                [this, fd] { source->Dispatch(fd); });
        notifiers.push_back(std::move(notifier));
    }
    return true;
}

void DeviceEventPump::HoldMachine(bool held) {
    if (source) source->HoldMachine(held);
}

}  // namespace toolbox
