// Shared between the common platform files: the active backend as an owning pointer, so that a
// call in progress keeps its backend alive while another thread installs a new one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/backend.h"

namespace platform::detail {

std::shared_ptr<Backend> CurrentBackend();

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
