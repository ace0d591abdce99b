/*
 * Answers the SMART commands of a simulated drive from a configured list of attributes. SmartPhase
 * settles how a command moves data and turns down wrong keys and unknown features, while Smart
 * carries the command out. SmartState guards the list with a mutex and builds each 512-byte page
 * afresh, so a reply shows the values of that moment. The data and threshold pages share the
 * revision word, the entry size and the checksum, which has to be written last.
 */
#include "platform/sim/sim_smart.h"

#include "platform/ioctl_blocks.h"
#include "platform/sim/sim_drive.h"

namespace platform::sim {

namespace {

// Thirty entries from byte 2 end at byte 361, just short of the capability bytes at 368. One more
// would reach byte 373 and overlap them.
constexpr int kEntryBytes = 12;
constexpr int kFirstEntry = 2;
// Capability bytes after the entries: SMART data saved before power saving and autosave, and
// error logging; no offline collection or self-tests.
constexpr int kSmartCapabilityOffset = 368;
constexpr int kErrorLoggingOffset = 370;

void PutRevision(SmartPage& page, std::uint16_t revision) {
    page[0] = static_cast<std::uint8_t>(revision);
    page[1] = static_cast<std::uint8_t>(revision >> 8);
}

// All 512 bytes sum to zero modulo 256.
void PutChecksum(SmartPage& page) {
    std::uint8_t sum = 0;
    for (int i = 0; i < kSmartPageBytes - 1; ++i) sum = static_cast<std::uint8_t>(sum + page[i]);
    // Bytes that add up to 0x04 get 0xFC, and the two wrap to 0. A sum of 0 gives 0x100, which the
    // cast turns into 0.
    page[kSmartPageBytes - 1] = static_cast<std::uint8_t>(0x100 - sum);
}

SmartAttributeConfig Attribute(std::uint8_t id, std::uint16_t flags, std::uint8_t current,
                               std::uint8_t worst, std::uint64_t raw, std::uint8_t threshold) {
    // The threshold is present even when it is 0: ThresholdsPage lists it, but ThresholdExceeded
    // passes over it.
    return SmartAttributeConfig{id, flags, current, worst, raw, threshold};
}

}  // namespace

SmartState::SmartState(const SmartConfig& config, DriveKind kind) : kind_(kind) {
    Configure(config);
}

void SmartState::Configure(const SmartConfig& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = config.enabled;
    revision_ = config.revision;
    attributes_ = config.attributes ? *config.attributes : DefaultAttributes(kind_);
    // The page builders don't check their offset, so this cut is what keeps their writes inside
    // the page.
    if (attributes_.size() > kSmartMaxAttributes) attributes_.resize(kSmartMaxAttributes);
}

bool SmartState::Enabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return enabled_;
}

void SmartState::SetEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = enabled;
}

SmartPage SmartState::DataPage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    SmartPage page{};
    PutRevision(page, revision_);
    int offset = kFirstEntry;
    for (const SmartAttributeConfig& a : attributes_) {
        std::uint8_t* entry = page.data() + offset;
        entry[0] = a.id;
        entry[1] = static_cast<std::uint8_t>(a.flags);
        entry[2] = static_cast<std::uint8_t>(a.flags >> 8);
        entry[3] = a.current;
        entry[4] = a.worst;
        // Six bytes, low byte first: 5983 is 0x175F and is stored as 0x5F, 0x17 and four zeros.
        // Bits above the 48th are dropped, and the last byte of the entry stays zero.
        for (int i = 0; i < 6; ++i) entry[5 + i] = static_cast<std::uint8_t>(a.raw >> (8 * i));
        offset += kEntryBytes;
    }
    page[kSmartCapabilityOffset] = 0x03;
    page[kErrorLoggingOffset] = 0x01;
    PutChecksum(page);
    return page;
}

SmartPage SmartState::ThresholdsPage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    SmartPage page{};
    PutRevision(page, revision_);
    int offset = kFirstEntry;
    for (const SmartAttributeConfig& a : attributes_) {
        // Skipped attributes leave no gap, so an entry's position can differ from the one in
        // DataPage; the id ties the two together.
        if (!a.threshold) continue;
        page[offset] = a.id;
        page[offset + 1] = *a.threshold;
        offset += kEntryBytes;
    }
    PutChecksum(page);
    return page;
}

bool SmartState::ThresholdExceeded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const SmartAttributeConfig& a : attributes_) {
        // With flags 0x0033 and threshold 10, a current value of 10 counts as exceeded and 11
        // doesn't. With flags 0x0032 bit 0 is clear, so the values don't matter.
        const bool preFailure = (a.flags & 0x0001) != 0;
        if (preFailure && a.threshold && *a.threshold != 0 && a.current <= *a.threshold)
            return true;
    }
    return false;
}

// In both sets the pre-failure entries lie above their thresholds, so a drive with default
// attributes reports no exceeded threshold.
std::vector<SmartAttributeConfig> SmartState::DefaultAttributes(DriveKind kind) {
    if (kind == DriveKind::Other) {
        // A spinning disk of another brand.
        return {
            Attribute(0x01, 0x002F, 200, 200, 0, 51),  Attribute(0x03, 0x0027, 180, 178, 5983, 21),
            Attribute(0x05, 0x0033, 200, 200, 0, 140), Attribute(0x09, 0x0032, 95, 95, 4120, 0),
            Attribute(0x0C, 0x0032, 100, 100, 812, 0), Attribute(0xC2, 0x0022, 112, 98, 35, 0),
            Attribute(0xC5, 0x0032, 200, 200, 0, 0),
        };
    }
    return {
        Attribute(0x05, 0x0033, 100, 100, 0, 10),   Attribute(0x09, 0x0032, 100, 100, 1234, 0),
        Attribute(0x0C, 0x0032, 100, 100, 215, 0),  Attribute(0xAE, 0x0032, 100, 100, 12, 0),
        Attribute(0xBB, 0x0032, 100, 100, 0, 0),    Attribute(0xC2, 0x0022, 67, 55, 33, 0),
        Attribute(0xE1, 0x0032, 100, 100, 2500, 0), Attribute(0xE8, 0x0033, 100, 100, 100, 10),
        Attribute(0xE9, 0x0032, 100, 100, 255, 0),  Attribute(0xF1, 0x0032, 100, 100, 2500, 0),
        Attribute(0xF2, 0x0032, 100, 100, 3100, 0),
    };
}

// ---------------------------------------------------------------------------------------------
// The SMART command (B0h) of the simulated drive

bool SimDrive::SmartPhase(const Registers& regs, Protocol& protocol, Length& length) {
    if (regs.current[kLbaMid] != kSmartKeyMid || regs.current[kLbaHigh] != kSmartKeyHigh)
        return false;
    switch (regs.current[kFeatures]) {
        case kSmartReadData:
        case kSmartReadThresholds:
            protocol = Protocol::PioIn;
            length = Length::OneBlock;
            return true;
        case kSmartEnableOperations:
        case kSmartDisableOperations:
        case kSmartReturnStatus:
            protocol = Protocol::NonData;
            length = Length::None;
            return true;
        default:
            return false;
    }
}

bool SimDrive::Smart(const Registers& regs, Transfer& transfer, AtaResult& result) {
    const std::uint8_t feature = regs.current[kFeatures];
    // Handled before the Enabled check, or a drive with SMART off could not be switched on again
    // by command.
    if (feature == kSmartEnableOperations || feature == kSmartDisableOperations) {
        smart_.SetEnabled(feature == kSmartEnableOperations);
        return true;
    }
    if (!smart_.Enabled()) return Refuse(regs, result);
    switch (feature) {
        case kSmartReadData:
            // The page is a temporary that lives until the end of this statement, so the pointer
            // is good only during the call.
            SendBlock(smart_.DataPage().data(), transfer);
            return true;
        case kSmartReadThresholds:
            if (transfer.faults->Take(FaultType::ThresholdsFail, transfer.facts))
                return Refuse(regs, result);
            SendBlock(smart_.ThresholdsPage().data(), transfer);
            return true;
        case kSmartReturnStatus:
            // The answer lies in the registers, so the false returned below doesn't mean a
            // refusal. The exceeded key is written after Answer so that it is what LBA mid and
            // high end up with.
            Answer(regs, kStatusReady, 0, result);
            if (smart_.ThresholdExceeded()) {
                result.current[kLbaMid] = kSmartExceededMid;
                result.current[kLbaHigh] = kSmartExceededHigh;
            }
            return false;
        default:
            return Refuse(regs, result);
    }
}

// Replaces the whole state, the enabled flag included, and so overrides an earlier ENABLE or
// DISABLE OPERATIONS.
void SimDrive::SetSmart(const SmartConfig& smart) {
    smart_.Configure(smart);
}

}  // namespace platform::sim
