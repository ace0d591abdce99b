// A scriptable backend for tests that need exact control over what a device answers: per path an
// open error or a device whose ATA and SCSI answers the test supplies, a record of every control
// that reached a device, a manual clock and switches for the system libraries.
//
//   auto fake = std::make_shared<testsupport::FakeBackend>();
//   testsupport::ScopedBackend installed(fake);
//   fake->AddDevice("\\\\.\\PhysicalDrive0");
//   fake->SetAta("\\\\.\\PhysicalDrive0", [](platform::AtaRequest& rq, platform::AtaResult& rs,
//                                           std::uint32_t& error) { ...; return true; });
//
// Unknown paths fail to open with ERROR_FILE_NOT_FOUND. Without a script a device's ATA command
// completes with status 0x50, error 0, the other registers echoed, and for data-in fills the
// buffer with FakeDataByte(i) and reports every byte transferred; a SCSI command completes with
// status 0, no sense and the same data pattern.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/ioctl_blocks.h"

namespace testsupport {

// The byte a default data-in command puts at `offset`: A0 A1 ... AF A0 A1 ...
constexpr std::uint8_t FakeDataByte(std::size_t offset) {
    return static_cast<std::uint8_t>(0xA0 + offset % 16);
}

using AtaScript =
    std::function<bool(platform::AtaRequest&, platform::AtaResult&, std::uint32_t& error)>;
using ScsiScript =
    std::function<bool(platform::ScsiRequest&, platform::ScsiResult&, std::uint32_t& error)>;
using OtherControlScript =
    std::function<bool(std::uint32_t controlCode, void* block, std::uint32_t blockSize,
                       std::uint32_t* bytesReturned, std::uint32_t& error)>;

// One control as the device saw it before decoding.
struct ObservedControl {
    std::string path;
    std::uint32_t controlCode = 0;
    std::vector<std::uint8_t> block;  // copy of the request block as sent
    std::vector<std::uint8_t> data;   // copy of the buffer that travelled beside the block
};

// One command the device ran, with a copy of its outgoing data (data-out only).
struct ExecutedAta {
    std::string path;
    platform::AtaRequest request;  // request.data points into the caller's memory: do not use
    std::vector<std::uint8_t> dataOut;
};
struct ExecutedScsi {
    std::string path;
    platform::ScsiRequest request;  // data and sense pointers: do not use
    std::vector<std::uint8_t> dataOut;
};

// The default answers, usable from a script that only wants to change part of the outcome.
bool DefaultAtaAnswer(platform::AtaRequest& request, platform::AtaResult& result);
bool DefaultScsiAnswer(platform::ScsiRequest& request, platform::ScsiResult& result);

class FakeBackend : public platform::Backend {
  public:
    FakeBackend();
    ~FakeBackend() override;

    // --- devices (all setters may be called before or after the device is opened; an open
    //     device always uses the current script)
    void AddDevice(const std::string& path);                                   // default answers
    void SetOpenError(const std::string& path, std::uint32_t error);           // 0 = opens again
    void SetAta(const std::string& path, AtaScript script);                    // empty = default
    void SetScsi(const std::string& path, ScsiScript script);                  // empty = default
    void SetOtherControl(const std::string& path, OtherControlScript script);  // empty = 1
    void RemoveDevice(const std::string& path);  // later opens fail with 2

    // --- what happened
    std::vector<ObservedControl> Observed() const;
    std::vector<ExecutedAta> ExecutedAtaCommands() const;
    std::vector<ExecutedScsi> ExecutedScsiCommands() const;
    int OpenCount(const std::string& path) const;  // successful opens so far
    int LiveDevices() const;                       // devices created and not yet destroyed
    struct OpenCall {
        std::string path;
        std::uint32_t access = 0;
        std::uint32_t share = 0;
    };
    std::vector<OpenCall> OpenCalls() const;  // every open attempt, failed ones included
    void ClearRecords();

    // --- clock: Counter() in nanoseconds, Frequency() 1e9 unless changed
    void SetCounter(std::int64_t nanoseconds);
    void AdvanceSeconds(double seconds);
    void SetFrequency(std::int64_t frequency);  // 0 = no counter
    int IdleCalls() const;
    double LastIdleRemaining() const;

    // --- libraries: everything loads and exports until switched off
    void SetLibraryLoads(const std::string& library, bool loads);
    void SetLibraryHasModuleHandle(const std::string& library, bool has);
    void SetLibraryExports(const std::string& library, const std::string& entryPoint, bool exports);

    // --- device tree: the root alone until a snapshot is given (null: cannot be connected);
    //     re-enumeration succeeds and is counted until told to fail
    void SetDeviceTree(std::shared_ptr<const platform::DeviceTreeSnapshot> tree);
    void SetReenumerateFails(bool fails);
    int ReenumerateCalls() const;

    // platform::Backend
    std::unique_ptr<platform::Device> Open(const std::string& path, std::uint32_t access,
                                           std::uint32_t share, std::uint32_t& error) override;
    std::int64_t Counter() override;
    std::int64_t Frequency() override;
    void Idle(double remainingSeconds) override;
    bool LibraryLoads(const std::string& library) override;
    bool LibraryHasModuleHandle(const std::string& library) override;
    bool LibraryExports(const std::string& library, const std::string& entryPoint) override;
    std::shared_ptr<const platform::DeviceTreeSnapshot> DeviceTree() override;
    bool Reenumerate() override;

    struct State;  // shared with the devices, so they outlive the backend safely

  private:
    std::shared_ptr<State> state;
};

// Installs a backend for the lifetime of the object and puts the previous one back.
class ScopedBackend {
  public:
    explicit ScopedBackend(std::shared_ptr<platform::Backend> backend);
    ~ScopedBackend();
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

  private:
    std::shared_ptr<platform::Backend> previous;
};

}  // namespace testsupport
