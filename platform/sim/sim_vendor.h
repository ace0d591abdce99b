// The simulated Korvane drive's vendor-unique protocol: the 512-byte command block that 0xFF/FCh
// hands over, the pages that 0xFF/FDh then returns, and the EEPROM image that READ BUFFER with
// the access signature reads. The commands themselves are SimDrive::Vendor and ReadEeprom.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/korvane_wire.h"
#include "platform/sim/machine_config.h"

namespace platform::sim {

using VendorBlock = std::array<std::uint8_t, korvane::kCommandBlockBytes>;
using VendorPage = std::array<std::uint8_t, 512>;

class VendorState {
  public:
    explicit VendorState(const DriveConfig& drive);

    void Configure(const VendorConfig& vendor);
    void ConfigureEeprom(const EepromConfig& eeprom);

    // Only the brand's drives know the protocol and the EEPROM signature.
    bool Answers() const { return answers_; }

    // Whether the drive knows the command a block asks for (bytes 0 and 1).
    static bool Known(std::uint8_t command, std::uint8_t selector);

    // 0xFC: the block is remembered for the next 0xFD; an unknown one is refused and forgets
    // any earlier block.
    bool Receive(const VendorBlock& block);
    // The block the next 0xFD runs, left in place or taken.
    std::optional<VendorBlock> Pending() const;
    std::optional<VendorBlock> Take();

    // The data-in reply to a block; `wrongTag` spoils the tag of a state reply.
    VendorPage Reply(const VendorBlock& block, bool wrongTag) const;

    bool IsEepromAccess(std::uint8_t lbaLow, std::uint8_t lbaMid, std::uint8_t lbaHigh) const;
    VendorPage EepromImage() const;

  private:
    VendorPage HardwareModelPage() const;

    const bool answers_;
    const std::string driveFirmware_;
    const std::string driveSerial_;
    const std::string driveWwn_;

    mutable std::mutex mutex_;
    VendorConfig config_;
    EepromConfig eeprom_;
    std::optional<VendorBlock> pending_;
};

}  // namespace platform::sim
