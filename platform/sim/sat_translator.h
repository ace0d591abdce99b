// The SCSI side of a simulated disk: the SCSI/ATA Translation of a bridge or port driver
// (ATA PASS-THROUGH (12) and (16)) and the few plain SCSI commands every disk answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/backend.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/sim_drive.h"
#include "platform/sim/sim_faults.h"

namespace platform::sim {

inline constexpr std::uint8_t kScsiGood = 0x00;
inline constexpr std::uint8_t kScsiCheckCondition = 0x02;

inline constexpr std::uint8_t kSenseRecoveredError = 0x01;
inline constexpr std::uint8_t kSenseIllegalRequest = 0x05;
inline constexpr std::uint8_t kSenseAbortedCommand = 0x0B;

inline constexpr std::size_t kMaxSenseLength = 32;

// Sense data without ATA registers: 18 bytes fixed (70h), 8 bytes descriptor (72h).
std::size_t BuildSense(SenseFormat format, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                       std::uint8_t (&sense)[kMaxSenseLength]);

// Sense data that returns an ATA command's registers: descriptor format with one ATA Status
// Return descriptor (22 bytes), or the fixed layout of SAT (18 bytes) with error, status,
// device and count in the information field and the LBA in the command-specific field.
std::size_t BuildAtaSense(SenseFormat format, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                          const AtaResult& registers, bool extend,
                          std::uint8_t (&sense)[kMaxSenseLength]);

class SatTranslator {
  public:
    SatTranslator(SimDrive& drive, FaultSet& faults, SenseFormat format)
        : drive_(drive), faults_(faults), format_(format) {}

    struct Outcome {
        double busySeconds = 0;
        bool carriedAta = false;  // the CDB was an ATA PASS-THROUGH that reached the drive
        AtaRequest ata;           // that ATA command (data pointer included)
        AtaResult ataResult;
    };

    // Runs one command block. `tunnelsAta` says whether the path in front of the drive
    // translates ATA PASS-THROUGH; where it does not, the command is an unknown operation.
    Outcome Execute(const ScsiRequest& request, ScsiResult& result, bool tunnelsAta);

    // The registers of the ATA command inside an ATA PASS-THROUGH block, when the block is
    // one (direction, length and data are left for the translation to decide).
    static bool CarriedAta(const ScsiRequest& request, AtaRequest& ata);

  private:
    void AtaPassThrough(const ScsiRequest& request, ScsiResult& result, Outcome& outcome);
    void Inquiry(const ScsiRequest& request, ScsiResult& result);
    void ReadCapacity10(const ScsiRequest& request, ScsiResult& result);
    void ReadCapacity16(const ScsiRequest& request, ScsiResult& result);

    void CheckCondition(const ScsiRequest& request, ScsiResult& result, std::uint8_t key,
                        std::uint8_t asc, std::uint8_t ascq);
    void CheckConditionWithRegisters(const ScsiRequest& request, ScsiResult& result,
                                     std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                                     const AtaResult& registers, bool extend);
    static void CopySense(const ScsiRequest& request, ScsiResult& result, const std::uint8_t* sense,
                          std::size_t length);
    static void SendData(const ScsiRequest& request, ScsiResult& result, const std::uint8_t* data,
                         std::size_t length);

    SimDrive& drive_;
    FaultSet& faults_;
    SenseFormat format_;
    std::mutex lastMutex_;       // handles of one disk may be used from several threads
    AtaResult lastRegisters_{};  // for the "return response information" protocol
    bool lastExtend_ = false;
};

}  // namespace platform::sim
