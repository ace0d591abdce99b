// Shared between the common platform files: the active backend as an owning pointer, so that a
// call in progress keeps its backend alive while another thread installs a new one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/backend.h"

namespace platform::detail {

// The machine the calling thread works on: the one it holds (MachineHold), else the one
// installed. A program that installed none ends here with a message on standard error.
std::shared_ptr<Backend> CurrentBackend();
// The machine the calling thread holds, without a lock or a count; null when it holds none.
Backend* HeldBackend();
// The machine installed, null when none is.
std::shared_ptr<Backend> InstalledBackend();

// One open handle: the device behind it and its file position. The backend that opened the
// device stays alive with it, so that a handle opened before a new backend was installed keeps
// working until it is closed.
struct OpenHandle {
    std::shared_ptr<Backend> backend;
    std::shared_ptr<Device> device;
    std::atomic<std::int64_t> position{0};
};

// Null for a handle that is not open.
std::shared_ptr<OpenHandle> HandleOf(HANDLE handle);
HANDLE AddHandle(std::shared_ptr<Backend> backend, std::unique_ptr<Device> device);

}  // namespace platform::detail
