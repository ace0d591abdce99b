// The simulated ATA drive: checks every command as a drive (and the driver in front of it)
// would, runs it on its image and answers with the registers a real drive returns.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "platform/backend.h"
#include "platform/sim/disk_image.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/sim_faults.h"
#include "platform/sim/sim_security.h"
#include "platform/sim/sim_smart.h"
#include "platform/sim/sim_vendor.h"

namespace platform::sim {

inline constexpr std::uint8_t kStatusReady = 0x50;  // DRDY | DSC
// DRDY | ERR: bit 4 (DSC) is obsolete and a real drive (the emulated disk of the lab too)
// leaves it clear in an error return, while a good return keeps 50h.
inline constexpr std::uint8_t kStatusError = 0x41;
inline constexpr std::uint8_t kErrorAbort = 0x04;       // ABRT
inline constexpr std::uint8_t kErrorIdNotFound = 0x10;  // IDNF
inline constexpr std::uint32_t kSectorSize = 512;

// A SATA solid-state drive's answer time for a command that moves `bytes`: a small fixed overhead,
// then the link's rate. The machine's volume files answer their reads and writes in the same time.
inline double DriveAnswerSeconds(double bytes) {
    return 20e-6 + bytes / 550e6;
}

// What the control that carried a command tells about it beyond the registers.
struct AtaCarrier {
    // ATA pass-through and SAT mark DMA commands; the IDE pass-through and "CMD_IDE " cannot.
    bool marksDma = false;
};

// How one command went, for the clock and the record.
struct AtaOutcome {
    double busySeconds = 0;  // time the drive took, including injected delays
};

class SimDrive {
  public:
    SimDrive(const DriveConfig& config, DiskImage& image);

    // Runs one command. The result's registers carry success or the drive's error; the
    // command never fails as a call.
    AtaOutcome Execute(const AtaRequest& request, AtaResult& result, const AtaCarrier& carrier,
                       FaultSet& faults);

    // The command and the LBA range a request addresses, for matching faults.
    static CommandFacts FactsOf(const AtaRequest& request);

    // A read or write of the media as a disk handle's file calls reach the drive: the system's
    // disk driver sends READ or WRITE DMA (EXT), so the faults of those commands and of the
    // LBAs touched act on it, and it takes the time of such a command. `offset` and `count`
    // are whole sectors; what lies past the last sector is not moved (a start past it moves
    // nothing). The registers in `result` tell success or the drive's error.
    CommandFacts MediaFacts(bool write, std::uint64_t offset, std::uint32_t count) const;
    AtaOutcome TransferMedia(bool write, std::uint64_t offset, std::uint8_t* data,
                             std::uint32_t count, AtaResult& result, FaultSet& faults);

    // The IDENTIFY DEVICE block as the drive would send it now.
    std::array<std::uint8_t, kSectorSize> IdentifyBlock() const;

    // Drive state that tests (and later command sets) may change while the machine runs.
    SecurityConfig Security() const;
    void SetSecurity(const SecurityConfig& security);
    void SetBufferPage(const std::array<std::uint8_t, kSectorSize>& page);

    // The feature command sets' state (SMART, vendor pages, EEPROM), changeable while running.
    void SetSmart(const SmartConfig& smart);
    void SetVendor(const VendorConfig& vendor);
    void SetEeprom(const EepromConfig& eeprom);
    // As after a power cycle: not frozen, password attempts renewed, locked when enabled.
    void PowerCycle();

    const DriveConfig& Config() const { return config_; }

    // The task file as the drive saw it: a 48-bit command that the control did not mark as
    // such arrives with its previous registers zero, as the wire would carry them.
    struct Registers {
        std::uint8_t current[8] = {};
        std::uint8_t previous[8] = {};
        std::uint8_t command = 0;
        std::uint8_t device = 0;
        std::uint16_t features = 0;
        std::uint16_t count = 0;
        std::uint64_t lba = 0;
        std::uint32_t sectors = 0;  // count with the zero rule of the register form
        bool ext = false;
    };

    // The data phase of one command and the faults that spoil it.
    struct Transfer {
        std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        std::uint32_t transferred = 0;
        bool dataMissing = false;
        bool shortData = false;
        std::uint32_t shortBytes = 0;
        bool badChecksum = false;

        // For the feature command sets: their own faults, and time a command takes beyond
        // the transfer (a secure erase).
        FaultSet* faults = nullptr;
        CommandFacts facts;
        double extraSeconds = 0;
    };

    enum class Protocol : std::uint8_t { NonData, PioIn, PioOut, DmaIn, DmaOut };
    enum class Length : std::uint8_t { None, OneBlock, Sectors };
    using Handler = bool (SimDrive::*)(const Registers& regs, Transfer& transfer,
                                       AtaResult& result);
    // Decides the data phase of a command whose registers choose it (SMART's features, the
    // vendor protocol's block); false refuses the command.
    using Phase = bool (SimDrive::*)(const Registers& regs, Protocol& protocol, Length& length);

    // One row of the command set. New command sets (SMART, security, the vendor protocol)
    // add rows and handlers; the checks in Execute apply to every row.
    struct Command {
        std::uint8_t code;
        const char* name;
        bool ext;      // 48-bit register form
        bool usesLba;  // addresses the media: needs the LBA bit, is range-checked
        Protocol protocol;
        Length length;
        Handler handler;
        Phase phase = nullptr;  // overrides protocol and length
    };
    static const Command* FindCommand(std::uint8_t code);

  private:
    bool ReadSectors(const Registers& regs, Transfer& transfer, AtaResult& result);
    bool WriteSectors(const Registers& regs, Transfer& transfer, AtaResult& result);
    bool Identify(const Registers& regs, Transfer& transfer, AtaResult& result);
    bool ReadBuffer(const Registers& regs, Transfer& transfer, AtaResult& result);
    bool Flush(const Registers& regs, Transfer& transfer, AtaResult& result);

    // Data-in from a block the drive holds, honouring the data faults.
    void SendBlock(const std::uint8_t* block, Transfer& transfer);

    // Feature command sets, each in a file of its own (sim_smart, sim_vendor, sim_security).
    bool Smart(const Registers& regs, Transfer& transfer, AtaResult& result);
    bool SmartPhase(const Registers& regs, Protocol& protocol, Length& length);
    bool Vendor(const Registers& regs, Transfer& transfer, AtaResult& result);
    bool VendorPhase(const Registers& regs, Protocol& protocol, Length& length);
    bool ReadEeprom(const Registers& regs, Transfer& transfer, AtaResult& result);
    bool SecurityCommand(const Registers& regs, Transfer& transfer, AtaResult& result);
    // The one sector of a data-out command as the drive received it; bytes that did not
    // arrive (data faults) read as zero.
    std::array<std::uint8_t, kSectorSize> ReceiveBlock(Transfer& transfer);
    static bool Refuse(const Registers& regs, AtaResult& result);

    static void Answer(const Registers& regs, std::uint8_t status, std::uint8_t error,
                       AtaResult& result);

    static const Command kCommands[];

    DriveConfig config_;
    DiskImage& image_;
    mutable std::mutex stateMutex_;  // buffer page (the feature sets lock their own state)
    std::array<std::uint8_t, kSectorSize> bufferPage_{};

    SmartState smart_;
    VendorState vendor_;
    SecurityState security_;
};

}  // namespace platform::sim
