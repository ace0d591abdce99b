// The simulated drive's SMART feature set: its attributes and thresholds in the published page
// layout, and whether SMART is enabled. The commands themselves are SimDrive::Smart.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/sim/machine_config.h"

namespace platform::sim {

inline constexpr std::uint8_t kSmartCommand = 0xB0;
inline constexpr std::uint8_t kSmartReadData = 0xD0;
inline constexpr std::uint8_t kSmartReadThresholds = 0xD1;
inline constexpr std::uint8_t kSmartEnableOperations = 0xD8;
inline constexpr std::uint8_t kSmartDisableOperations = 0xD9;
inline constexpr std::uint8_t kSmartReturnStatus = 0xDA;
// Every SMART command carries this key in LBA mid and high.
inline constexpr std::uint8_t kSmartKeyMid = 0x4F;
inline constexpr std::uint8_t kSmartKeyHigh = 0xC2;
// RETURN STATUS answers with this key when an attribute has crossed its threshold.
inline constexpr std::uint8_t kSmartExceededMid = 0xF4;
inline constexpr std::uint8_t kSmartExceededHigh = 0x2C;

inline constexpr int kSmartPageBytes = 512;
inline constexpr int kSmartMaxAttributes = 30;

using SmartPage = std::array<std::uint8_t, kSmartPageBytes>;

class SmartState {
  public:
    SmartState(const SmartConfig& config, DriveKind kind);

    void Configure(const SmartConfig& config);
    bool Enabled() const;
    void SetEnabled(bool enabled);

    // Revision word, 30 entries of 12 bytes from byte 2, checksum in byte 511.
    SmartPage DataPage() const;
    // Revision word, one {id, threshold} entry of 12 bytes per attribute that has one.
    SmartPage ThresholdsPage() const;
    // A pre-failure attribute whose current value is at or below its (non-zero) threshold.
    bool ThresholdExceeded() const;

    // What a drive of each kind reports when the machine file names no attributes.
    static std::vector<SmartAttributeConfig> DefaultAttributes(DriveKind kind);

  private:
    const DriveKind kind_;
    mutable std::mutex mutex_;
    bool enabled_ = true;
    std::uint16_t revision_ = 1;
    std::vector<SmartAttributeConfig> attributes_;
};

}  // namespace platform::sim
