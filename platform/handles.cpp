// The active backend, the machines that threads hold, the handle table and the forwarding of
// device I/O controls.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "platform/backend.h"
#include "platform/backend_state.h"
#include "platform/platform.h"

namespace platform {

namespace {

std::mutex backendMutex;
std::shared_ptr<Backend> activeBackend;

// The machine the calling thread holds (MachineHold), null when it holds none. It points into
// the innermost hold, which owns the machine for as long as it lives.
thread_local const std::shared_ptr<Backend>* heldMachine = nullptr;

std::mutex handleMutex;
std::map<HANDLE, std::shared_ptr<detail::OpenHandle>> openHandles;
// Handles are never reused, so a stale handle cannot reach a device opened later.
HANDLE nextHandle = 0x10;
constexpr HANDLE kHandleStep = 4;

}  // namespace

namespace detail {

std::shared_ptr<OpenHandle> HandleOf(HANDLE handle) {
    std::lock_guard lock(handleMutex);
    auto it = openHandles.find(handle);
    return it == openHandles.end() ? nullptr : it->second;
}

HANDLE AddHandle(std::shared_ptr<Backend> backend, std::unique_ptr<Device> device) {
    auto entry = std::make_shared<OpenHandle>();
    entry->backend = std::move(backend);
    entry->device = std::move(device);
    std::lock_guard lock(handleMutex);
    const HANDLE handle = nextHandle;
    nextHandle += kHandleStep;
    openHandles.emplace(handle, std::move(entry));
    return handle;
}

Backend* HeldBackend() {
    return heldMachine != nullptr ? heldMachine->get() : nullptr;
}

std::shared_ptr<Backend> InstalledBackend() {
    std::lock_guard lock(backendMutex);
    return activeBackend;
}

std::shared_ptr<Backend> CurrentBackend() {
    if (heldMachine != nullptr) return *heldMachine;
    if (std::shared_ptr<Backend> installed = InstalledBackend()) return installed;
    // Carrying on would only end in a null call somewhere below: say what is missing instead.
    std::fputs(
        "Tarvolin: no machine is installed: the program's entry (or a test's set-up) calls "
        "platform::InstallBackend(platform::MakeBackend(platform::ChooseMachine())) before "
        "anything asks the platform\n",
        stderr);
    std::abort();
}

}  // namespace detail

Backend& ActiveBackend() {
    return *detail::CurrentBackend();
}

MachineHold::MachineHold() : machine_(detail::CurrentBackend()), outer_(heldMachine) {
    heldMachine = &machine_;
}

MachineHold::~MachineHold() {
    heldMachine = outer_;
}

std::shared_ptr<Backend> InstallBackend(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(backendMutex);
    std::swap(activeBackend, backend);
    return backend;
}

HANDLE CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share) {
    std::shared_ptr<Backend> backend = detail::CurrentBackend();
    std::uint32_t error = ERROR_SUCCESS;
    std::unique_ptr<Device> device = backend->Open(path, access, share, error);
    if (!device) {
        SetLastError(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    return detail::AddHandle(std::move(backend), std::move(device));
}

bool CloseHandle(HANDLE handle) {
    std::shared_ptr<detail::OpenHandle> closing;
    {
        std::lock_guard lock(handleMutex);
        auto it = openHandles.find(handle);
        if (it == openHandles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        closing = std::move(it->second);
        openHandles.erase(it);
    }
    // The device (and perhaps its backend) is destroyed here, outside the table's lock; a
    // control still running on another thread holds its own reference.
    return true;
}

bool IoControl(HANDLE handle, std::uint32_t controlCode, void* block, std::uint32_t blockSize,
               std::uint32_t* bytesReturned, std::uint8_t* data, std::uint32_t dataCapacity) {
    const std::shared_ptr<detail::OpenHandle> open = detail::HandleOf(handle);
    if (!open) {
        if (bytesReturned != nullptr) *bytesReturned = 0;
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    std::uint32_t returned = 0;
    std::uint32_t error = ERROR_SUCCESS;
    bool ok = DispatchIoControl(*open->device, controlCode, block, blockSize, &returned, data,
                                dataCapacity, error);
    if (bytesReturned != nullptr) *bytesReturned = returned;
    if (!ok) SetLastError(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
    return ok;
}

bool GetMaximumTransferLength(HANDLE handle, std::uint32_t* bytes) {
    const std::shared_ptr<detail::OpenHandle> open = detail::HandleOf(handle);
    if (!open) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (bytes != nullptr) *bytes = open->device->MaximumTransferLength();
    return true;
}

}  // namespace platform
