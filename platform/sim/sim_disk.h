// One disk of a simulated machine: its drive, image, faults, SCSI side and the record of every
// control it received.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/sim/disk_image.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/sat_translator.h"
#include "platform/sim/sim_drive.h"
#include "platform/sim/sim_faults.h"

namespace platform::sim {

// Bytes of a request block a record keeps: every block's header and the start of the data a
// buffered block carries.
inline constexpr std::uint32_t kRecordedBlockBytes = 4096;

// A read or write of the media through a disk handle's file calls.
struct MediaTransferRecord {
    bool write = false;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t transferred = 0;
};

// One control as the disk received it, and how it ended; a file call on the disk handle is
// recorded the same way with control code 0 and its `media` transfer. Pointers of the decoded
// requests are cleared: the record owns copies only.
struct ControlRecord {
    std::uint64_t sequence = 0;
    std::uint32_t controlCode = 0;
    // The request block exactly as the caller sent it, its first kRecordedBlockBytes only: a
    // buffered block carries its data inside, and a record of every 32 MiB chunk would hold
    // gigabytes.
    std::vector<std::uint8_t> block;
    std::uint32_t dataLength = 0;       // size of the data buffer that travelled beside it
    std::optional<AtaRequest> ata;      // the ATA command a control carried
    std::optional<ScsiRequest> scsi;    // the SCSI command block a control carried
    std::optional<AtaRequest> satAta;   // the ATA command inside an ATA PASS-THROUGH block
    std::vector<std::uint8_t> dataOut;  // the first 512 bytes sent to the drive
    bool completed = false;             // the device ran it (else the block was refused earlier)
    bool succeeded = false;             // the call succeeded
    std::uint32_t error = 0;            // system error number of a failed call
    std::optional<AtaResult> ataResult;
    std::optional<ScsiResult> scsiResult;
    std::optional<AtaResult> satAtaResult;
    std::optional<MediaTransferRecord> media;
};

class SimDisk {
  public:
    explicit SimDisk(const DiskConfig& config);

    // Opens the image; false with a reason when it cannot be used.
    bool Start(std::string& error);

    const DiskConfig& Config() const { return config_; }
    int Number() const { return config_.number; }
    SimDrive& Drive() { return *drive_; }
    DiskImage& Image() { return image_; }
    FaultSet& Faults() { return faults_; }
    SatTranslator& Translator() { return *translator_; }

    // The record: appended by every control, readable and clearable by tests. Only the newest
    // `limit` records are kept so that long media tests do not grow it without end.
    std::uint64_t BeginRecord(std::uint32_t controlCode, const void* block, std::uint32_t blockSize,
                              std::uint32_t dataLength);
    template <typename Update>
    void UpdateRecord(std::uint64_t sequence, Update&& update) {
        std::lock_guard<std::mutex> lock(recordMutex_);
        if (ControlRecord* record = FindRecord(sequence)) update(*record);
    }
    std::vector<ControlRecord> Records() const;
    void ClearRecords();
    void SetRecordLimit(std::size_t limit);

  private:
    ControlRecord* FindRecord(std::uint64_t sequence);

    DiskConfig config_;
    DiskImage image_;
    std::unique_ptr<SimDrive> drive_;
    std::unique_ptr<SatTranslator> translator_;
    FaultSet faults_;

    mutable std::mutex recordMutex_;
    std::deque<ControlRecord> records_;
    std::uint64_t nextSequence_ = 1;
    std::size_t recordLimit_ = 4096;
};

}  // namespace platform::sim
