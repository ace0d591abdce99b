/*
 * Answers a host's vendor commands in two steps: a send-block command stores a request, and a
 * later data-phase command consumes it and returns one 512-byte page. VendorPhase picks the
 * direction of the transfer, then Vendor moves the block and asks VendorState to store or answer
 * it. The EEPROM read stands apart from that pairing and leaves the stored request alone. Settings
 * and the stored request share one mutex, so they can be replaced while the drive runs.
 */
#include "platform/sim/sim_vendor.h"

#include <algorithm>
#include <cstring>

#include "platform/ioctl_blocks.h"
#include "platform/sim/sim_drive.h"

namespace platform::sim {

namespace {

using namespace korvane;

constexpr int kModelCell = 0;
constexpr int kVersionCell = 1;
constexpr int kFirstPairCell = 2;
// The six pairs take cells 2 to 13, so with 16-byte cells the last one ends at byte 224 of the
// page.
constexpr int kPairs = 6;
constexpr int kFirmwareTextBytes = 8;

// A text cell holds up to 16 characters, ended by a zero byte when shorter.
void PutCell(VendorPage& page, int cell, const std::string& text) {
    // The rest of the cell is not written, so the page must arrive zeroed. A 20-character text
    // loses its last four characters.
    const std::size_t bytes = std::min<std::size_t>(text.size(), kHardwareModelCellBytes);
    std::memcpy(page.data() + cell * kHardwareModelCellBytes, text.data(), bytes);
}

// Writes the lowest byte first: 0x01020304 becomes 04 03 02 01.
void PutLittleEndian32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // A character that is no hex digit counts as zero and raises no error.
    return 0;
}

// The EEPROM's unwritten bytes read 0xFF, as an erased EEPROM does; a text ends where they begin.
void PutEepromText(VendorPage& image, int offset, const std::string& text) {
    const std::size_t bytes = std::min<std::size_t>(text.size(), kEepromTextBytes);
    std::memcpy(image.data() + offset, text.data(), bytes);
}

}  // namespace

// The drive's own firmware, serial and WWN are kept as constants, to stand in wherever the vendor
// or EEPROM settings leave a value out.
VendorState::VendorState(const DriveConfig& drive)
    : answers_(drive.kind == DriveKind::KorvaneSsd),
      driveFirmware_(drive.firmware),
      driveSerial_(drive.serial),
      driveWwn_(drive.wwn),
      config_(drive.vendor),
      eeprom_(drive.eeprom) {}

// Replaces the settings as a whole but keeps a pending block, which is then answered from the new
// values.
void VendorState::Configure(const VendorConfig& vendor) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = vendor;
}

void VendorState::ConfigureEeprom(const EepromConfig& eeprom) {
    std::lock_guard<std::mutex> lock(mutex_);
    eeprom_ = eeprom;
}

// Reads no member state, so Receive can call it with the mutex held. Reply relies on this check
// having turned away other selectors.
bool VendorState::Known(std::uint8_t command, std::uint8_t selector) {
    switch (command) {
        case kQueryHardwareModel:
        case kQuerySense:
            return selector == 0x00;
        case kQueryState:
            return selector == kStateTemperature || selector == kStateLinkSpeed ||
                   selector == kStateReservedSpace;
        case kQueryVersion:
            return selector == kVersionFirmwareText;
        default:
            return false;
    }
}

bool VendorState::Receive(const VendorBlock& block) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Known(block[0], block[1])) {
        pending_.reset();
        return false;
    }
    // There is no queue: a second accepted block replaces one that was not yet answered.
    pending_ = block;
    return true;
}

std::optional<VendorBlock> VendorState::Pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_;
}

// Copying and clearing under one lock keeps two callers from getting the same block.
std::optional<VendorBlock> VendorState::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<VendorBlock> block = pending_;
    pending_.reset();
    return block;
}

// Reply calls this with mutex_ held. It must not lock the mutex itself, because std::mutex is not
// recursive.
VendorPage VendorState::HardwareModelPage() const {
    VendorPage page{};
    const HardwareModelConfig& model = config_.hardwareModel;
    PutCell(page, kModelCell, model.model);
    PutCell(page, kVersionCell, model.version);
    // Pairs past the sixth are dropped; missing ones leave their cells zero.
    const int pairs = std::min<int>(static_cast<int>(model.pairs.size()), kPairs);
    for (int i = 0; i < pairs; ++i) {
        // Pair 0 goes to cells 2 and 3, pair 5 to cells 12 and 13.
        PutCell(page, kFirstPairCell + 2 * i, model.pairs[i].key);
        PutCell(page, kFirstPairCell + 2 * i + 1, model.pairs[i].value);
    }
    return page;
}

VendorPage VendorState::Reply(const VendorBlock& block, bool wrongTag) const {
    std::lock_guard<std::mutex> lock(mutex_);
    VendorPage page{};
    switch (block[0]) {
        case kQueryHardwareModel:
            return HardwareModelPage();
        case kQueryState: {
            static const char kOtherTag[4] = {'X', 'X', 'X', 'X'};
            // The length copied is that of kStateTag, so kOtherTag must be at least as long.
            std::memcpy(page.data(), wrongTag ? kOtherTag : kStateTag, sizeof kStateTag);
            // The last branch takes any selector that is neither temperature nor link speed; Known
            // admits only reserved space there.
            const std::uint32_t value = block[1] == kStateTemperature ? config_.temperatureState
                                        : block[1] == kStateLinkSpeed ? config_.linkSpeed
                                                                      : config_.reservedSpace;
            PutLittleEndian32(page.data() + kStateValueOffset, value);
            return page;
        }
        case kQueryVersion: {
            // value_or returns a temporary, which the const reference keeps alive until the end of
            // this block.
            const std::string& text = config_.firmwareVersion.value_or(driveFirmware_);
            std::memcpy(page.data(), text.data(),
                        std::min<std::size_t>(text.size(), kFirmwareTextBytes));
            return page;
        }
        case kQuerySense:
            // Low byte first: a sense value of 0x1234 is sent as 34 12.
            page[0] = static_cast<std::uint8_t>(config_.senseValue);
            page[1] = static_cast<std::uint8_t>(config_.senseValue >> 8);
            return page;
        default:
            return page;
    }
}

bool VendorState::IsEepromAccess(std::uint8_t lbaLow, std::uint8_t lbaMid,
                                 std::uint8_t lbaHigh) const {
    return answers_ && lbaLow == kEepromSignature[0] && lbaMid == kEepromSignature[1] &&
           lbaHigh == kEepromSignature[2];
}

VendorPage VendorState::EepromImage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    VendorPage image;
    image.fill(0xFF);
    const std::string wwn = eeprom_.wwn.value_or(driveWwn_);
    for (int i = 0; i < 8; ++i) {
        // Two hex digits make one byte, so "50" at the start gives 0x50. A WWN that is not 16
        // characters long gives eight zero bytes instead of the 0xFF fill.
        image[kEepromWwnOffset + i] =
            wwn.size() == 16
                ? static_cast<std::uint8_t>(HexDigit(wwn[2 * i]) << 4 | HexDigit(wwn[2 * i + 1]))
                : 0;
    }
    PutEepromText(image, kEepromSerialOffset, eeprom_.serial.value_or(driveSerial_));
    PutEepromText(image, kEepromPcbaOffset, eeprom_.pcba.value_or("PCBA-" + driveSerial_));
    return image;
}

// ---------------------------------------------------------------------------------------------
// The vendor-unique command (FFh) and the EEPROM read of the simulated drive

bool SimDrive::VendorPhase(const Registers& regs, Protocol& protocol, Length& length) {
    // The protocol addresses in LBA mode; its phases move one block each.
    if (!vendor_.Answers() || (regs.device & 0x40) == 0 || regs.current[kCount] != 1) return false;
    switch (regs.current[kFeatures]) {
        case korvane::kVendorSendBlock:
            protocol = Protocol::PioOut;
            length = Length::OneBlock;
            return true;
        case korvane::kVendorDataPhase:
            // Every command the drive knows answers with one block of data-in.
            if (!vendor_.Pending()) return false;
            // Pending only looks at the block; it has to stay in place for Vendor to take.
            protocol = Protocol::PioIn;
            length = Length::OneBlock;
            return true;
        default:
            return false;
    }
}

bool SimDrive::Vendor(const Registers& regs, Transfer& transfer, AtaResult& result) {
    if (regs.current[kFeatures] == korvane::kVendorSendBlock) {
        const VendorBlock block = ReceiveBlock(transfer);
        // The facts are filled in before Receive decides, so they also describe a block that is
        // refused.
        transfer.facts.vendorQuery = block[0];
        transfer.facts.vendorSelector = block[1];
        return vendor_.Receive(block) || Refuse(regs, result);
    }
    // The block is used up before the faults are consulted, so after a refused data phase the host
    // must send the command again.
    std::optional<VendorBlock> block = vendor_.Take();
    if (!block) return Refuse(regs, result);
    transfer.facts.vendorQuery = (*block)[0];
    transfer.facts.vendorSelector = (*block)[1];
    if (transfer.faults->Take(FaultType::VendorUnanswered, transfer.facts))
        return Refuse(regs, result);
    // The query is tested first so that a WrongTag fault is not spent on a reply that has no tag.
    const bool wrongTag = (*block)[0] == korvane::kQueryState &&
                          transfer.faults->Take(FaultType::WrongTag, transfer.facts).has_value();
    SendBlock(vendor_.Reply(*block, wrongTag).data(), transfer);
    return true;
}

bool SimDrive::ReadEeprom(const Registers& regs, Transfer& transfer, AtaResult& result) {
    // A fault that acts refuses the command before any image is built or sent.
    if (transfer.faults->Take(FaultType::EepromFails, transfer.facts)) return Refuse(regs, result);
    SendBlock(vendor_.EepromImage().data(), transfer);
    return true;
}

void SimDrive::SetVendor(const VendorConfig& vendor) {
    vendor_.Configure(vendor);
}

void SimDrive::SetEeprom(const EepromConfig& eeprom) {
    vendor_.ConfigureEeprom(eeprom);
}

}  // namespace platform::sim
