// What a backend provides to the platform layer. The handle table, the last error and the
// decoding of request blocks (ioctl_driver.cpp) are common; a backend opens devices, runs the
// ATA and SCSI commands that the blocks carry, and keeps the clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_tree.h"
#include "platform/disk_use.h"
#include "platform/os_facts.h"
#include "platform/platform.h"

namespace platform {

enum class DataDirection { None, In, Out };

// One ATA command as a storage driver receives it from any of the ATA-carrying controls
// (IDE pass-through, ATA pass-through buffered and direct, "CMD_IDE " miniport).
struct AtaRequest {
    std::uint32_t controlCode = 0;  // the control that carried it
    std::uint8_t current[8] = {};   // features, count, LBA low, mid, high, device, command, 0
    std::uint8_t previous[8] = {};  // 48-bit high-order bytes
    bool lba48 = false;             // the control marked the command 48-bit
    bool dma = false;               // the control marked it DMA (ATA pass-through flag 0x10)
    bool deviceReadyRequired = false;
    DataDirection direction = DataDirection::None;
    std::uint32_t length = 0;          // bytes to move
    std::uint8_t* data = nullptr;      // `length` bytes: filled for data-in, sent for data-out
    std::uint32_t timeoutSeconds = 0;  // as the block gives it (0 where the control has none)
    std::uint8_t pathId = 0, targetId = 0, lun = 0;
};

// What comes back: the registers after the command (error in current[0], status in current[6])
// and how many data bytes really moved.
struct AtaResult {
    std::uint8_t current[8] = {};
    std::uint8_t previous[8] = {};
    std::uint32_t transferred = 0;
};

// One SCSI command block as a SCSI pass-through or the "LSILOGIC" miniport carries it.
struct ScsiRequest {
    std::uint32_t controlCode = 0;
    std::uint8_t cdb[16] = {};
    std::uint8_t cdbLength = 0;
    DataDirection direction = DataDirection::None;
    std::uint32_t length = 0;
    std::uint8_t* data = nullptr;
    std::uint8_t* sense = nullptr;  // sense area of the block
    std::uint32_t senseCapacity = 0;
    std::uint32_t timeoutSeconds = 0;
    std::uint8_t pathId = 0, targetId = 0, lun = 0;
};

struct ScsiResult {
    std::uint8_t status = 0;        // SCSI status byte
    std::uint32_t senseLength = 0;  // bytes written into the sense area
    std::uint32_t transferred = 0;
};

// An open device or volume. A failed call returns false with a system error number in
// `error`; a command the drive rejects is a completed call with its status in the result.
class Device {
  public:
    virtual ~Device() = default;

    // The defaults (platform/files.cpp) answer as a device that carries no commands (a file):
    // ERROR_INVALID_FUNCTION.
    virtual bool ExecuteAta(AtaRequest& request, AtaResult& result, std::uint32_t& error);
    virtual bool ExecuteScsi(ScsiRequest& request, ScsiResult& result, std::uint32_t& error);

    // Controls other than the pass-through ones (geometry, device number, ...). The default
    // answers as a driver that does not know the control.
    virtual bool OtherIoControl(std::uint32_t controlCode, void* block, std::uint32_t blockSize,
                                std::uint32_t* bytesReturned, std::uint32_t& error);

    // Sees every control exactly as the caller sent it, before it is decoded (the simulated
    // machine records them so that tests can check the bytes that reached the drive).
    virtual void Observe(std::uint32_t controlCode, const void* block, std::uint32_t blockSize,
                         const std::uint8_t* data, std::uint32_t dataLength);

    // ---- File I/O at a byte offset (ReadFile, WriteFile, ... in platform/files.cpp): a disk
    //      moves its sectors, a file its bytes. `transferred` counts what moved, also when
    //      the call fails. The defaults (platform/files.cpp) answer as a device that is no
    //      file: ERROR_INVALID_FUNCTION.
    virtual bool ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
                        std::uint32_t& transferred, std::uint32_t& error);
    virtual bool WriteAt(std::uint64_t offset, const std::uint8_t* buffer, std::uint32_t count,
                         std::uint32_t& transferred, std::uint32_t& error);
    virtual bool FlushBuffers(std::uint32_t& error);
    virtual bool GetSize(std::uint64_t& size, std::uint32_t& error);
    virtual bool SetSize(std::uint64_t size, std::uint32_t& error);
    // Where a move of the file position to `position` lands (SetFilePointerEx): the default
    // lands where asked; a simulated file may fail the move or land elsewhere.
    virtual bool MovePosition(std::int64_t& position, std::uint32_t& error);

    // The most data one command may carry, in bytes, a fact of the open device found at most
    // once; 0 for no limit below the commands' own.
    virtual std::uint32_t MaximumTransferLength() const { return 0; }

    // The descriptor of the host's file behind the device, by which a call on the file's name
    // tells it from a file put at that name (DeleteTestFile); -1 for anything else.
    virtual int HostDescriptor() const { return -1; }
};

// A device that reaches no drive (a volume, a controller, a USB hub): every pass-through
// control fails as unknown.
class NoPassThroughDevice : public Device {
  public:
    bool ExecuteAta(AtaRequest& request, AtaResult& result, std::uint32_t& error) override;
    bool ExecuteScsi(ScsiRequest& request, ScsiResult& result, std::uint32_t& error) override;
};

// The space of one volume, in bytes.
struct VolumeSpace {
    std::uint64_t available = 0;  // free to the caller
    std::uint64_t total = 0;
    std::uint64_t totalFree = 0;
    std::uint64_t clusterBytes = 0;  // the unit the file system gives files in; 0: not known
};

// The space of the file system that holds `folder`; false with ERROR_NOT_READY when the system
// cannot tell (platform/volumes.cpp).
bool FolderSpace(const std::string& folder, VolumeSpace& space, std::uint32_t& error);

struct UsbTopology;  // usb_driver.h

class Backend {
  public:
    virtual ~Backend() = default;

    virtual std::unique_ptr<Device> Open(const std::string& path, std::uint32_t access,
                                         std::uint32_t share, std::uint32_t& error) = 0;
    // A file of the host's file system by its host path (a volume path already resolved), with
    // a CreateFile disposition and flags. The default (platform/host_file.cpp) opens it without
    // the system's cache when FILE_FLAG_NO_BUFFERING asks for it.
    virtual std::unique_ptr<Device> OpenFile(const std::string& hostPath, std::uint32_t access,
                                             std::uint32_t disposition, std::uint32_t flags,
                                             std::uint32_t& error);

    virtual std::int64_t Counter() = 0;
    virtual std::int64_t Frequency() = 0;
    // One pass of a wait loop (the message pump, if any, has already run).
    virtual void Idle(double remainingSeconds) = 0;

    // Which stages of loading a system library succeed.
    virtual bool LibraryLoads(const std::string& library) = 0;
    virtual bool LibraryHasModuleHandle(const std::string& library) = 0;
    virtual bool LibraryExports(const std::string& library, const std::string& entryPoint) = 0;

    // ---- Volumes (defaults in platform/backend_defaults.cpp: a machine without volumes).
    //      `root` is always "X:\" with an upper-case letter.
    // The roots of every volume, in letter order.
    virtual std::vector<std::string> VolumeRoots();
    // A DRIVE_ value; DRIVE_NO_ROOT_DIR for a root no volume has.
    virtual std::uint32_t VolumeDriveType(const std::string& root);
    virtual bool VolumeFreeSpace(const std::string& root, VolumeSpace& space, std::uint32_t& error);
    // The folder that stands for the root; empty for a root no volume has.
    virtual std::string VolumeFolder(const std::string& root);

    // ---- Local date and time (default in platform/backend_defaults.cpp: the system's).
    virtual SYSTEMTIME LocalTime();

    // ---- Device tree (defaults in platform/device_tree.cpp: a tree of the root alone).
    // A snapshot of the tree as it is now; every connection of a walk takes one.
    virtual std::shared_ptr<const DeviceTreeSnapshot> DeviceTree();
    // Asks the machine to look for new devices; false when it cannot.
    virtual bool Reenumerate();

    // ---- Operating-system facts (default in platform/os_facts.cpp: Windows 8, 64-bit).
    virtual OsFacts OperatingSystem();

    // ---- USB host controllers and hubs (usb_driver.h; default in platform/usb_driver.cpp:
    //      none). A snapshot of the topology that "\\.\HCDn" and the hub names open into.
    virtual std::shared_ptr<const UsbTopology> UsbTree();

    // ---- Whether the system uses the disk a device path names (disk_use.h; default in
    //      platform/backend_defaults.cpp: Free, for backends that hold no system disk).
    virtual DiskUse DiskInUse(const std::string& devicePath);

    // ---- Whether the machine is connected to a network (network_state.h; default in
    //      platform/backend_defaults.cpp: not connected, for backends that know no network).
    virtual bool NetworkConnected();
};

// Decodes a request block, lets the device run the command it carries and writes the outcome
// back into the block as the system's driver would (ioctl_driver.cpp).
bool DispatchIoControl(Device& device, std::uint32_t controlCode, void* block,
                       std::uint32_t blockSize, std::uint32_t* bytesReturned, std::uint8_t* data,
                       std::uint32_t dataCapacity, std::uint32_t& error);

}  // namespace platform
