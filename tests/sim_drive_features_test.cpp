// The simulated Korvane drive's feature command sets, as the drive layer meets them: SMART data
// and thresholds, the vendor-unique protocol and its pages, the EEPROM image behind READ BUFFER,
// and the security feature set's state machine with the secure erase. Requests are built by
// hand and run on a device opened from the machine; the route tests send them through the real
// dispatcher and transports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace platform;
using platform::sim::FaultSpec;
using platform::sim::FaultType;
using platform::sim::MakeFault;
using Bytes = std::vector<std::uint8_t>;

// One ATA command as the ATA pass-through carries it.
class Command {
  public:
    // A new command carries nothing but the control code and the opcode. Registers, data and DMA
    // that a test does not set keep the defaults of AtaRequest, so Command(0xF4) alone is an ERASE
    // UNIT without data.
    explicit Command(std::uint8_t code) {
        request.controlCode = IOCTL_ATA_PASS_THROUGH_DIRECT;
        request.current[kCommand] = code;
    }
    Command& Features(std::uint8_t value) { return Set(kFeatures, value); }
    Command& Count(std::uint8_t value) { return Set(kCount, value); }
    // These are the low 24 address bits, or a key or signature, in the current registers. Bits 24
    // to 31 of a 48-bit address belong in the previous registers, which Sector fills itself.
    Command& Lba(std::uint8_t low, std::uint8_t mid, std::uint8_t high) {
        return Set(kLbaLow, low).Set(kLbaMid, mid).Set(kLbaHigh, high);
    }
    Command& Device(std::uint8_t value) { return Set(kDevice, value); }
    Command& In(Bytes& buffer) { return Data(DataDirection::In, buffer); }
    Command& Out(Bytes& buffer) { return Data(DataDirection::Out, buffer); }
    Command& Dma() {
        request.dma = true;
        return *this;
    }
    // Open to callers because Sector sets the 48-bit fields on it, and because the call-failure
    // tests hand it to ExecuteAta without going through Run.
    AtaRequest request;

  private:
    Command& Set(int index, std::uint8_t value) {
        request.current[index] = value;
        return *this;
    }
    // Stores the address and the present size of the caller's buffer, not a copy. The buffer must
    // outlive the run and must not be resized after this call, which is why In and Out take an
    // lvalue rather than a temporary.
    Command& Data(DataDirection direction, Bytes& buffer) {
        request.direction = direction;
        request.length = static_cast<std::uint32_t>(buffer.size());
        request.data = buffer.data();
        return *this;
    }
};

// 0x4F and 0xC2 in LBA mid and high are the key that every SMART command must carry. The drive
// aborts a command that lacks either half, so the key tests build theirs from Command directly.
Command Smart(std::uint8_t feature) {
    return Command(0xB0).Features(feature).Lba(0, 0x4F, 0xC2);
}

// READ DMA EXT of one sector at `lba`, and its write.
Command Sector(bool write, std::uint32_t lba, Bytes& buffer) {
    // The address is split into bytes: 0x1FFFFF becomes low 0xFF, mid 0xFF, high 0x1F and a
    // previous low of 0x00. Device 0x40 sets the LBA mode bit.
    Command command(write ? 0x35 : 0x25);
    command
        .Lba(static_cast<std::uint8_t>(lba), static_cast<std::uint8_t>(lba >> 8),
             static_cast<std::uint8_t>(lba >> 16))
        .Device(0x40)
        .Count(1)
        .Dma();
    // For a 48-bit command the previous LBA low register holds address bits 24 to 31. The two
    // higher previous registers stay untouched, since a 32-bit address has no bits for them.
    command.request.previous[kLbaLow] = static_cast<std::uint8_t>(lba >> 24);
    command.request.lba48 = true;
    return write ? command.Out(buffer) : command.In(buffer);
}

// A vendor command block: the 14 command bytes the drive layer sends, the rest zero.
Bytes VendorBlock(std::uint8_t query, std::uint8_t selector) {
    Bytes block(512, 0);
    block[0] = query;
    block[1] = selector;
    return block;
}

// The data sector of SET PASSWORD, UNLOCK, ERASE UNIT and DISABLE PASSWORD.
Bytes SecuritySector(std::uint16_t control, const std::string& password,
                     std::uint16_t revision = 0) {
    // Byte layout: the control word in 0 and 1, the password in 2 to 33 padded with zeros, the
    // master revision in 34 and 35, words low byte first. kUser | kMaximum is 0x0100, so byte 0 is
    // 0 and byte 1 is 1. A password over 32 characters is cut to fit its field.
    Bytes sector(512, 0);
    sector[0] = static_cast<std::uint8_t>(control);
    sector[1] = static_cast<std::uint8_t>(control >> 8);
    std::memcpy(sector.data() + 2, password.data(), std::min<std::size_t>(password.size(), 32));
    sector[34] = static_cast<std::uint8_t>(revision);
    sector[35] = static_cast<std::uint8_t>(revision >> 8);
    return sector;
}

// Bits of the control word: bit 0 picks the master password over the user one, bit 1 asks ERASE
// UNIT for the enhanced mode, bit 8 asks SET PASSWORD for the maximum level. kUser is zero, so
// combining it with another constant changes nothing and just states the choice.
constexpr std::uint16_t kUser = 0x0000;
constexpr std::uint16_t kMaster = 0x0001;
constexpr std::uint16_t kEnhanced = 0x0002;
constexpr std::uint16_t kMaximum = 0x0100;

// 16-byte text cells, each text followed by zeros, the page zero after the last.
Bytes Cells(std::initializer_list<const char*> texts) {
    // A text may have up to 16 characters and a page holds 32 cells. A text of exactly 16, such as
    // "1ST VACTABLESIZE", fills its cell with no zero behind it; a longer one would run into the
    // next cell.
    Bytes page(512, 0);
    std::size_t offset = 0;
    for (const char* text : texts) {
        std::memcpy(page.data() + offset, text, std::strlen(text));
        offset += 16;
    }
    return page;
}

// Empty when the bytes are too few (a refused command), so that the comparison fails.
Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t length) {
    if (bytes.size() < offset + length) return {};
    return Bytes(bytes.begin() + offset, bytes.begin() + offset + length);
}

// The length is passed explicitly, so zeros inside the range stay in the string instead of ending
// it. A reply that is too short gives an empty text, which fails against the non-empty texts the
// tests expect.
std::string Text(const Bytes& bytes, std::size_t offset, std::size_t length) {
    if (bytes.size() < offset + length) return {};
    return std::string(reinterpret_cast<const char*>(bytes.data()) + offset, length);
}

// SMART pages and the IDENTIFY block carry a checksum byte chosen so that all 512 bytes add up to
// 0 modulo 256; a page with a correct one gives 0 here.
unsigned SumOf(const Bytes& bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return sum % 256;
}

// ATA words are stored low byte first, so word 128 is made of bytes 256 and 257. The block must be
// long enough, as there is no bounds check.
std::uint16_t Word(const Bytes& block, int word) {
    return static_cast<std::uint16_t>(block[2 * word] | block[2 * word + 1] << 8);
}

// After a command the command register holds the status and the features register the error. 0x50
// is ready and seek complete with the error bit clear. The match is exact, so some other status
// counts as neither passed nor aborted.
bool Passed(const AtaResult& result) {
    return result.current[kCommand] == 0x50 && result.current[kFeatures] == 0;
}

// Status 0x41 is ready plus the error bit, and error 0x04 is the abort bit: the drive received the
// command and refused it. A call that fails before the drive sees it is reported by ExecuteAta
// instead.
bool Aborted(const AtaResult& result) {
    return result.current[kCommand] == 0x41 && result.current[kFeatures] == 0x04;
}

// Holds one open device on the current machine. A test first calls Use or UseFile, then sends
// commands through Run or the helpers built on it. A second Use gives a fresh drive, so passwords
// and other state set before it are gone.
class FeatureTest : public testsupport::SimMachineFixture {
  protected:
    void Use(const std::string& machineText) {
        ASSERT_NE(UseMachineText(machineText), nullptr);
        Reopen();
    }
    void UseFile(const std::string& name) {
        ASSERT_NE(UseMachine(name), nullptr);
        Reopen();
    }
    // Has to follow each change of machine, because the device held until then was opened from the
    // earlier one. It is void, as the ASSERT macros require; a failed one leaves just this helper
    // and not the test that called it.
    void Reopen() {
        std::uint32_t error = 0;
        device = Machine().Open("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, error);
        ASSERT_NE(device, nullptr) << "open failed with " << error;
    }

    // The command is copied, but the copy still points at the caller's buffer, so data read from
    // the drive arrives there. A refused command still makes the call succeed; tests that expect
    // the call itself to fail use ExecuteAta directly.
    AtaResult Run(Command command) {
        AtaResult result;
        std::uint32_t error = 0;
        EXPECT_TRUE(device->ExecuteAta(command.request, result, error)) << "call failed " << error;
        return result;
    }

    // SMART READ DATA or READ THRESHOLDS; the page, or empty when the drive refused.
    Bytes SmartPage(std::uint8_t feature) {
        // The 0xCC filler makes a byte that the drive did not write visible, since the layout and
        // checksum comparisons would then fail.
        Bytes page(512, 0xCC);
        return Passed(Run(Smart(feature).In(page))) ? page : Bytes();
    }

    // One exchange of the vendor protocol: the block out with FCh, 512 bytes in with FDh.
    // The reply, or empty when either command was refused.
    Bytes Vendor(std::uint8_t query, std::uint8_t selector) {
        // The drive remembers the block between the two commands, so nothing else may be sent in
        // between. Count 1 and device bit 6 are required in both phases. If the block is refused,
        // the data phase is not sent at all.
        Bytes block = VendorBlock(query, selector);
        if (!Passed(Run(Command(0xFF).Features(0xFC).Count(1).Device(0x40).Out(block)))) return {};
        Bytes reply(512, 0xCC);
        if (!Passed(Run(Command(0xFF).Features(0xFD).Count(1).Device(0x40).In(reply)))) return {};
        return reply;
    }

    // The three LBA bytes 0x4B, 0x52, 0x56 are the signature that selects the EEPROM image on a
    // Korvane drive. With other values the same command returns the ordinary buffer page.
    AtaResult ReadBuffer(Bytes& page, std::uint8_t features, std::uint8_t low, std::uint8_t mid,
                         std::uint8_t high) {
        return Run(Command(0xE4).Features(features).Lba(low, mid, high).In(page));
    }

    // The sector is taken by value, so a temporary or a const sector can be passed and the command
    // still gets a modifiable buffer that lives until Run returns.
    AtaResult Security(std::uint8_t code, Bytes sector) { return Run(Command(code).Out(sector)); }
    AtaResult Security(std::uint8_t code) { return Run(Command(code)); }

    // This is a real command to the drive, so calling it between ERASE PREPARE and ERASE UNIT
    // cancels the prepare. If it is refused, the test is marked failed and a block of zeros comes
    // back, in which every word reads 0.
    Bytes Identify() {
        Bytes block(512, 0);
        EXPECT_TRUE(Passed(Run(Command(0xEC).In(block))));
        return block;
    }

    // SET PASSWORD, ERASE PREPARE and ERASE UNIT, as the secure erase sends them.
    AtaResult EraseWith(const std::string& password, std::uint16_t control = kUser) {
        // The prepare has to pass even where the caller expects a refusal, so that an aborted
        // result is known to come from ERASE UNIT. A frozen drive refuses the prepare as well, so
        // this helper does not suit it.
        EXPECT_TRUE(Passed(Security(0xF3)));
        return Security(0xF4, SecuritySector(control, password));
    }

    // Null until the first Use or UseFile; Run dereferences it without a check.
    std::unique_ptr<platform::Device> device;
};

// ---------------------------------------------------------------------------------------------
// SMART

constexpr char kTwoAttributes[] = R"({"disks":[{"drive":{"smart":{"revision":16,"attributes":[
    {"id":"0x09","flags":"0x0032","current":99,"worst":98,"raw":"0x123456789ABC","threshold":0},
    {"id":"0xE8","flags":"0x0033","current":7,"worst":5,"raw":7,"threshold":10},
    {"id":"0xF2","flags":"0x0032","current":100,"worst":100,"raw":1}]}}}]})";

TEST_F(FeatureTest, SmartDataHoldsTheConfiguredAttributesInThePublishedLayout) {
    Use(kTwoAttributes);
    Bytes page = SmartPage(0xD0);
    ASSERT_EQ(page.size(), 512u);
    EXPECT_EQ(Slice(page, 0, 2), (Bytes{0x10, 0x00}));
    // An entry is 12 bytes: id, flags in two bytes, current, worst, raw value in six bytes, one
    // reserved byte. Flags and raw are low byte first, so 0x123456789ABC is stored as BC 9A 78 56
    // 34 12.
    EXPECT_EQ(Slice(page, 2, 12),
              (Bytes{0x09, 0x32, 0x00, 99, 98, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0x00}));
    EXPECT_EQ(Slice(page, 14, 12), (Bytes{0xE8, 0x33, 0x00, 7, 5, 7, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Slice(page, 26, 12), (Bytes{0xF2, 0x32, 0x00, 100, 100, 1, 0, 0, 0, 0, 0, 0}));
    // The page starts with a two-byte revision and three entries follow, so the fourth slot begins
    // at 2 + 3 * 12 = 38.
    EXPECT_EQ(page[38], 0x00) << "the list ends with id 0";
    EXPECT_EQ(SumOf(page), 0u);
}

TEST_F(FeatureTest, SmartThresholdsListEveryAttributeThatHasOneAndSumToZero) {
    Use(kTwoAttributes);
    Bytes page = SmartPage(0xD1);
    ASSERT_EQ(page.size(), 512u);
    EXPECT_EQ(Slice(page, 0, 2), (Bytes{0x10, 0x00}));
    // Attribute 0x09 is configured with threshold 0 and is listed with that value, while 0xF2 has
    // no threshold field and is left out. Zero and absent are different settings.
    EXPECT_EQ(Slice(page, 2, 12), (Bytes{0x09, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Slice(page, 14, 12), (Bytes{0xE8, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Slice(page, 26, 2), (Bytes{0x00, 0x00})) << "0xF2 has no threshold";
    EXPECT_EQ(SumOf(page), 0u);
}

TEST_F(FeatureTest, DefaultKorvaneAttributesHoldWhatTheToolboxShowsAndAreHealthy) {
    UseFile("korvane_sata");
    Bytes data = SmartPage(0xD0);
    Bytes thresholds = SmartPage(0xD1);
    ASSERT_EQ(data.size(), 512u);
    ASSERT_EQ(thresholds.size(), 512u);
    std::vector<int> ids;
    // The table has room for 30 entries from byte 2 on, and an id of 0 ends it early. The bound
    // keeps the walk inside the page when all 30 are in use.
    for (int i = 0; i < 30 && data[2 + 12 * i] != 0; ++i) {
        const std::uint8_t* entry = data.data() + 2 + 12 * i;
        ids.push_back(entry[0]);
        // Thresholds are looked up by id and not by position, because attributes without a
        // threshold are missing from that page and shift the later entries. An attribute with no
        // match is not compared.
        for (int t = 0; t < 30; ++t) {
            if (thresholds[2 + 12 * t] == entry[0]) {
                EXPECT_GE(entry[3], thresholds[3 + 12 * t]) << "attribute " << int(entry[0]);
            }
        }
    }
    for (int id : {0x09, 0x0C, 0xAE, 0xBB, 0xC2, 0xE1, 0xE8, 0xE9, 0xF1, 0xF2})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << "attribute " << id;
    EXPECT_EQ(SumOf(data), 0u);
    EXPECT_EQ(SumOf(thresholds), 0u);
}

TEST_F(FeatureTest, SmartCommandsTheDriveCannotRunAreAborted) {
    UseFile("korvane_sata");
    Bytes page(512), two(1024);
    struct Case {
        const char* what;
        Command command;
    };
    // The commands keep pointers into page and two, so both buffers are declared before the table
    // and outlive it. All cases can share one drive, since a refused command leaves SMART as it
    // was.
    const Case cases[] = {
        {"READ DATA without the key in LBA mid",
         Command(0xB0).Features(0xD0).Lba(0, 0, 0xC2).In(page)},
        {"ENABLE without the key in LBA high", Command(0xB0).Features(0xD8).Lba(0, 0x4F, 0)},
        {"a feature the drive does not know", Smart(0xD3)},
        {"READ DATA without data", Smart(0xD0)},
        {"READ DATA with data-out", Smart(0xD0).Out(page)},
        {"READ THRESHOLDS with two sectors", Smart(0xD1).In(two)},
        {"ENABLE with data", Smart(0xD8).In(page)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AtaResult result = Run(c.command);
        EXPECT_TRUE(Aborted(result));
        // A refusal must also move no data, even for the cases that supplied a buffer.
        EXPECT_EQ(result.transferred, 0u);
    }
}

TEST_F(FeatureTest, ReturnStatusNamesACrossedThresholdOnlyForAPreFailureAttribute) {
    struct Case {
        const char* what;
        const char* flags;
        std::uint8_t mid, high;
    };
    // The flags differ in bit 0, which marks a pre-failure attribute: 0x0033 has it and 0x0032
    // does not. Current and threshold are both 10, so reaching the threshold already counts as
    // crossing it. The drive then answers F4h and 2Ch in place of the key 4Fh and C2h.
    const Case cases[] = {{"pre-failure at its threshold", "0x0033", 0xF4, 0x2C},
                          {"advisory at its threshold", "0x0032", 0x4F, 0xC2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use(std::string(R"({"disks":[{"drive":{"smart":{"attributes":[
            {"id":5,"flags":")") +
            c.flags + R"(","current":10,"worst":10,"threshold":10}]}}}]})");
        AtaResult result = Run(Smart(0xDA));
        // A crossed threshold is not an error of the command: the status stays good and the
        // verdict is read from the two LBA registers.
        EXPECT_EQ(result.current[kCommand], 0x50);
        EXPECT_EQ(result.current[kLbaMid], c.mid);
        EXPECT_EQ(result.current[kLbaHigh], c.high);
    }
}

TEST_F(FeatureTest, DisabledSmartRefusesReadsUntilEnableOperations) {
    Use(R"({"disks":[{"drive":{"smart":{"enabled":false}}}]})");
    // While SMART is off, the data read and RETURN STATUS are refused but ENABLE OPERATIONS (D8h)
    // is still accepted, since otherwise it could not be turned on again. DISABLE OPERATIONS (D9h)
    // brings the refusals back.
    EXPECT_TRUE(SmartPage(0xD0).empty());
    EXPECT_TRUE(Aborted(Run(Smart(0xDA))));
    EXPECT_TRUE(Passed(Run(Smart(0xD8))));
    EXPECT_EQ(SmartPage(0xD0).size(), 512u);
    EXPECT_TRUE(Passed(Run(Smart(0xD9))));
    EXPECT_TRUE(SmartPage(0xD1).empty());
}

TEST_F(FeatureTest, ThresholdsFaultAbortsOnlyTheThresholdReadsItCounts) {
    UseFile("korvane_sata");
    FaultSpec fault = MakeFault(FaultType::ThresholdsFail);
    fault.times = 2;
    Machine().AddFault(0, fault);
    // The data read comes first to show that it neither fails nor uses up the count of two. The
    // next two threshold reads spend it and the third passes.
    EXPECT_EQ(SmartPage(0xD0).size(), 512u);
    EXPECT_TRUE(SmartPage(0xD1).empty());
    EXPECT_TRUE(SmartPage(0xD1).empty());
    EXPECT_EQ(SmartPage(0xD1).size(), 512u);
}

// ---------------------------------------------------------------------------------------------
// Vendor-unique protocol

TEST_F(FeatureTest, HardwareModelPageHoldsModelVersionAndSixPairsInTextCells) {
    UseFile("korvane_sata");
    Bytes page = Vendor(0x21, 0x00);
    ASSERT_EQ(page.size(), 512u);
    // Model and version take the first two cells and each of the six pairs takes a key cell and a
    // value cell, 14 cells or 224 bytes in all. Comparing the whole page also checks that the rest
    // is zero.
    EXPECT_EQ(page, Cells({"ORLANDY", "2.0", "AGING", "0.5", "SUBTRACK", "16", "BLOCKNO", "2048",
                           "1ST ECTABLESIZE", "64", "1ST VACTABLESIZE", "128", "USEBLOCKPAIRNO",
                           "2040"}));
}

TEST_F(FeatureTest, ConfiguredHardwareModelReplacesEveryCell) {
    // Giving two pairs replaces the default six instead of merging with them. The empty value
    // still takes a cell, but a cell of zeros looks like the end of the page, so the expected list
    // simply stops at its key.
    Use(R"({"disks":[{"drive":{"vendor":{"hardwareModel":{"model":"KELTO-X","version":"3.0",
        "pairs":[{"key":"AGING","value":"1.25"},{"key":"SUBTRACKS","value":""}]}}}}]})");
    EXPECT_EQ(Vendor(0x21, 0x00), Cells({"KELTO-X", "3.0", "AGING", "1.25", "SUBTRACKS"}));
}

TEST_F(FeatureTest, StateQueriesAnswerTaggedWithTheirValueAtByte16) {
    Use(R"({"disks":[{"drive":{"vendor":{
        "temperatureState":255,"linkSpeed":2,"reservedSpace":"0x12345678"}}}]})");
    struct Case {
        std::uint8_t selector;
        Bytes value;
    };
    // The four value bytes are low byte first: 0x12345678 arrives as 78 56 34 12. Selectors 0x50,
    // 0x51 and 0x53 read the temperature state, the link speed and the reserved space.
    const Case cases[] = {
        {0x50, {0xFF, 0, 0, 0}}, {0x51, {0x02, 0, 0, 0}}, {0x53, {0x78, 0x56, 0x34, 0x12}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.selector));
        Bytes reply = Vendor(0x0D, c.selector);
        ASSERT_EQ(reply.size(), 512u);
        EXPECT_EQ(Text(reply, 0, 4), "OrDy");
        EXPECT_EQ(Slice(reply, 16, 4), c.value);
    }
}

TEST_F(FeatureTest, DefaultStateRepliesAreACoolDriveOnA6GLinkWithAllReservedSpace) {
    UseFile("korvane_sata");
    EXPECT_EQ(Slice(Vendor(0x0D, 0x50), 16, 4), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(Slice(Vendor(0x0D, 0x51), 16, 4), (Bytes{3, 0, 0, 0}));
    EXPECT_EQ(Slice(Vendor(0x0D, 0x53), 16, 4), (Bytes{100, 0, 0, 0}));
}

TEST_F(FeatureTest, VersionQueryGivesTheFirmwareTextAtBytes0To7) {
    UseFile("korvane_sata");
    Bytes reply = Vendor(0x0A, 0x07);
    ASSERT_EQ(reply.size(), 512u);
    // Eight characters fill the field completely, with no zero to end the text. The shorter W1X02
    // below is padded with three zeros.
    EXPECT_EQ(Text(reply, 0, 8), "W1X01100") << "the drive's own firmware text by default";
    EXPECT_EQ(Slice(reply, 8, 504), Bytes(504, 0));

    Use(R"({"disks":[{"drive":{"vendor":{"firmwareVersion":"W1X02"}}}]})");
    EXPECT_EQ(Slice(Vendor(0x0A, 0x07), 0, 8), (Bytes{'W', '1', 'X', '0', '2', 0, 0, 0}));
}

TEST_F(FeatureTest, SenseQueryGivesTheSenseValueLittleEndianInBytes0And1) {
    Use(R"({"disks":[{"drive":{"vendor":{"senseValue":"0x0311"}}}]})");
    // 0x0311 is sent as 11h then 03h. The two bytes after it are compared as well, so the value
    // may not spill past byte 1.
    EXPECT_EQ(Slice(Vendor(0x1A, 0x00), 0, 4), (Bytes{0x11, 0x03, 0, 0}));
}

TEST_F(FeatureTest, VendorCommandsTheDriveCannotRunAreAborted) {
    UseFile("korvane_sata");
    Bytes state = VendorBlock(0x0D, 0x53);
    Bytes reply(512);
    // Takes the block by value so that a temporary from VendorBlock can be passed to Out, which
    // needs a named buffer.
    auto sendBlock = [&](Bytes block) {
        return Run(Command(0xFF).Features(0xFC).Count(1).Device(0x40).Out(block));
    };
    auto dataPhase = [&] {
        return Run(Command(0xFF).Features(0xFD).Count(1).Device(0x40).In(reply));
    };

    // This has to be the first vendor command of the test, while the drive has no block waiting.
    // The refusals that follow each change one thing from an exchange that would pass.
    EXPECT_TRUE(Aborted(dataPhase())) << "FDh without a block";
    EXPECT_TRUE(Aborted(sendBlock(VendorBlock(0x22, 0x00)))) << "unknown command";
    EXPECT_TRUE(Aborted(sendBlock(VendorBlock(0x0D, 0x52)))) << "unknown state";
    EXPECT_TRUE(Aborted(Run(Command(0xFF).Features(0xFC).Count(1).Device(0x00).Out(state))))
        << "device register without bit 6";
    EXPECT_TRUE(Aborted(Run(Command(0xFF).Features(0xFC).Count(0).Device(0x40).Out(state))))
        << "count other than one block";
    EXPECT_TRUE(Aborted(Run(Command(0xFF).Features(0xFE).Count(1).Device(0x40).Out(state))))
        << "a phase the protocol does not have";

    // Once a block is accepted, a data phase in the wrong direction is refused without using the
    // block up, so the correct one after it still gets its reply. That reply consumes the block,
    // and a second data phase finds none.
    ASSERT_TRUE(Passed(sendBlock(state)));
    EXPECT_TRUE(Aborted(Run(Command(0xFF).Features(0xFD).Count(1).Device(0x40).Out(reply))))
        << "data phase in the wrong direction";
    EXPECT_TRUE(Passed(dataPhase()));
    EXPECT_TRUE(Aborted(dataPhase())) << "the block runs once";
}

TEST_F(FeatureTest, AnUnknownBlockMakesTheDriveForgetTheEarlierOne) {
    UseFile("korvane_sata");
    Bytes state = VendorBlock(0x0D, 0x53), unknown = VendorBlock(0x99, 0x00), reply(512);
    // The known block is accepted and would have been answered. The unknown one is refused and
    // also drops it, so the data phase cannot return the reply to an older query.
    ASSERT_TRUE(Passed(Run(Command(0xFF).Features(0xFC).Count(1).Device(0x40).Out(state))));
    EXPECT_TRUE(Aborted(Run(Command(0xFF).Features(0xFC).Count(1).Device(0x40).Out(unknown))));
    EXPECT_TRUE(Aborted(Run(Command(0xFF).Features(0xFD).Count(1).Device(0x40).In(reply))));
}

TEST_F(FeatureTest, ADriveOfAnotherBrandAbortsEveryVendorCommand) {
    Use(R"({"disks":[{"drive":{"kind":"other"}}]})");
    Bytes block = VendorBlock(0x21, 0x00);
    // The block is the hardware model query that a Korvane drive answers, so the refusal here
    // comes from the brand and not from the content.
    EXPECT_TRUE(Aborted(Run(Command(0xFF).Features(0xFC).Count(1).Device(0x40).Out(block))));
    EXPECT_EQ(SmartPage(0xD0).size(), 512u) << "SMART is standard and stays";
}

TEST_F(FeatureTest, VendorUnansweredAbortsTheDataPhaseOfItsQueryOnly) {
    UseFile("korvane_sata");
    FaultSpec fault = MakeFault(FaultType::VendorUnanswered);
    fault.query = 0x21;
    fault.times = 1;
    Machine().AddFault(0, fault);
    // A state query passes first and leaves the fault's count alone, because the fault is tied to
    // query 0x21. The first hardware model query then spends it, and the second is answered.
    EXPECT_EQ(Vendor(0x0D, 0x50).size(), 512u);
    EXPECT_TRUE(Vendor(0x21, 0x00).empty());
    EXPECT_EQ(Vendor(0x21, 0x00).size(), 512u);

    const auto records = Machine().Records(0);
    ASSERT_GE(records.size(), 4u);
    // Each exchange leaves two records. The last two belong to the exchange that passed, so the
    // third from the end is the refused data phase of the one before it. This shows that the block
    // itself was accepted and that just FDh failed.
    const auto& refused = records[records.size() - 3];
    EXPECT_EQ(refused.ata->current[kFeatures], 0xFD);
    EXPECT_EQ(refused.ataResult->current[kCommand], 0x41);
}

TEST_F(FeatureTest, WrongTagSpoilsTheTagOfItsStateReplyButKeepsTheValue) {
    Use(R"({"disks":[{"drive":{"vendor":{"reservedSpace":87}},
        "faults":[{"type":"wrongTag","selector":"0x53","times":1}]}]})");
    // Selector 0x50 is read first to show that a fault on 0x53 leaves other state replies alone
    // and keeps its single count.
    EXPECT_EQ(Text(Vendor(0x0D, 0x50), 0, 4), "OrDy");
    Bytes spoiled = Vendor(0x0D, 0x53);
    ASSERT_EQ(spoiled.size(), 512u);
    // The spoiled reply is still a passed command with 512 bytes, so a reader that relies on the
    // ATA status alone would not notice; the tag is what tells the two apart.
    EXPECT_NE(Text(spoiled, 0, 4), "OrDy");
    EXPECT_EQ(Slice(spoiled, 16, 4), (Bytes{87, 0, 0, 0}));
    EXPECT_EQ(Text(Vendor(0x0D, 0x53), 0, 4), "OrDy");
}

TEST_F(FeatureTest, ACallFailureOnTheDataPhaseLeavesTheFirstCommandPassed) {
    UseFile("korvane_sata");
    FaultSpec fault = MakeFault(FaultType::CallFails);
    fault.command = 0xFF;
    fault.features = 0xFD;
    fault.error = ERROR_SEM_TIMEOUT;
    Machine().AddFault(0, fault);
    Bytes block = VendorBlock(0x0D, 0x51), reply(512);
    EXPECT_TRUE(Passed(Run(Command(0xFF).Features(0xFC).Count(1).Device(0x40).Out(block))));
    AtaResult result;
    std::uint32_t error = 0;
    // Sent with ExecuteAta because Run would count a failed call as a test failure. The fault
    // matches both the opcode and features FDh, so the FCh command before it went through.
    Command phase = Command(0xFF).Features(0xFD).Count(1).Device(0x40).In(reply);
    EXPECT_FALSE(device->ExecuteAta(phase.request, result, error));
    EXPECT_EQ(error, ERROR_SEM_TIMEOUT);
}

// ---------------------------------------------------------------------------------------------
// EEPROM

TEST_F(FeatureTest, ReadBufferWithTheSignatureReturnsTheEepromImageMadeFromTheDrive) {
    UseFile("korvane_sata");
    // Bytes that belong to no field read as FFh, like unwritten EEPROM. The WWN takes 8 bytes at
    // 184, the serial number 18 at 192, and the PCBA number is "PCBA-" plus the serial number, 23
    // bytes at 224.
    Bytes expected(512, 0xFF);
    const Bytes wwn = {0x50, 0x02, 0x53, 0x81, 0x53, 0xB1, 0xA0, 0xD3};
    std::copy(wwn.begin(), wwn.end(), expected.begin() + 184);
    std::memcpy(expected.data() + 192, "KV25600A1B2C3D4E5F", 18);
    std::memcpy(expected.data() + 224, "PCBA-KV25600A1B2C3D4E5F", 23);

    // Two features values reach the same image. The drive layer has a second command to fall back
    // on, so both must return identical bytes.
    for (std::uint8_t features : {0xFE, 0x01}) {
        SCOPED_TRACE(int(features));
        Bytes image(512, 0);
        EXPECT_TRUE(Passed(ReadBuffer(image, features, 0x4B, 0x52, 0x56)));
        EXPECT_EQ(image, expected);
    }
}

TEST_F(FeatureTest, ConfiguredEepromFieldsReplaceTheDerivedOnes) {
    Use(R"({"disks":[{"drive":{"eeprom":{"wwn":"","serial":"ABCD EFG","pcba":""}}}]})");
    Bytes image(512, 0);
    ASSERT_TRUE(Passed(ReadBuffer(image, 0xFE, 0x4B, 0x52, 0x56)));
    // An empty WWN means eight zero bytes, whereas an empty PCBA number leaves its field at FFh.
    EXPECT_EQ(Slice(image, 184, 8), Bytes(8, 0x00));
    EXPECT_EQ(Text(image, 192, 8), "ABCD EFG");
    // The configured serial number has 8 characters and ends at 199. FFh at 200 shows that nothing
    // of the longer default one is left behind it.
    EXPECT_EQ(image[200], 0xFF);
    EXPECT_EQ(image[224], 0xFF) << "an empty PCBA number reads as unwritten";
}

TEST_F(FeatureTest, ReadBufferWithoutTheSignatureOrOnAnotherBrandKeepsTheBufferPage) {
    UseFile("korvane_sata");
    Bytes page(512, 0);
    // The last byte is 0x57 where the signature has 0x56, so one wrong byte is enough to get the
    // plain buffer page. The command passes either way, and a caller has to look at the content.
    ASSERT_TRUE(Passed(ReadBuffer(page, 0xFE, 0x4B, 0x52, 0x57)));
    EXPECT_EQ(Text(page, 0, 27), "SIMULATED DRIVE BUFFER PAGE");

    Use(R"({"disks":[{"drive":{"kind":"other"}}]})");
    ASSERT_TRUE(Passed(ReadBuffer(page, 0xFE, 0x4B, 0x52, 0x56)));
    EXPECT_EQ(Text(page, 0, 27), "SIMULATED DRIVE BUFFER PAGE");
}

TEST_F(FeatureTest, EepromFaultAbortsTheReadsOfItsFeaturesForItsTimes) {
    Use(R"({"disks":[{"faults":[{"type":"eepromFails","features":"0xFE","times":2}]}]})");
    Bytes image(512, 0);
    // The fault names features FEh, so a read with 01h passes and does not use up one of its two
    // times.
    EXPECT_TRUE(Passed(ReadBuffer(image, 0x01, 0x4B, 0x52, 0x56))) << "the second command's";
    EXPECT_TRUE(Aborted(ReadBuffer(image, 0xFE, 0x4B, 0x52, 0x56)));
    EXPECT_TRUE(Aborted(ReadBuffer(image, 0xFE, 0x4B, 0x52, 0x56)));
    EXPECT_TRUE(Passed(ReadBuffer(image, 0xFE, 0x4B, 0x52, 0x56)));
    EXPECT_TRUE(Passed(ReadBuffer(image, 0xFE, 0, 0, 0))) << "the plain buffer page";
}

// ---------------------------------------------------------------------------------------------
// Security feature set

TEST_F(FeatureTest, SetPasswordEnablesSecurityAtItsLevelAndIdentifyShowsIt) {
    UseFile("korvane_sata");
    // Word 128 holds the security status: bit 0 supported, 1 enabled, 2 locked, 3 frozen, 4 count
    // expired, 5 enhanced erase supported, 8 maximum level. The tests below compare sums of these
    // bits; 0x0103 is 0x0100 + 2 + 1.
    EXPECT_EQ(Word(Identify(), 128), 0x0001);
    ASSERT_TRUE(Passed(Security(0xF1, SecuritySector(kUser | kMaximum, "tulipane"))));
    Bytes block = Identify();
    EXPECT_EQ(Word(block, 128), 0x0103) << "supported, enabled, maximum level";
    // Bit 1 of word 85 repeats the enabled state among the active features and has to change
    // together with word 128.
    EXPECT_EQ(Word(block, 85) & 0x0002, 0x0002);
    // The block changed with the password, so its checksum must have been worked out anew.
    EXPECT_EQ(SumOf(block), 0u);
}

TEST_F(FeatureTest, MasterPasswordSetsItsRevisionButNotSecurity) {
    UseFile("korvane_sata");
    EXPECT_EQ(Word(Identify(), 92), 0xFFFE);
    ASSERT_TRUE(Passed(Security(0xF1, SecuritySector(kMaster, "master", 0x0007))));
    Bytes block = Identify();
    EXPECT_EQ(Word(block, 92), 0x0007);
    // A master password alone leaves the enabled bit clear; it takes a user password to turn
    // security on.
    EXPECT_EQ(Word(block, 128), 0x0001);
}

TEST_F(FeatureTest, EraseUnitAfterPrepareZeroesTheMediaTakesItsTimeAndDisablesSecurity) {
    Use(R"({"disks":[{"drive":{"security":{"eraseSeconds":90}}}]})");
    Bytes data(512, 0x5A);
    ASSERT_TRUE(Passed(Run(Sector(true, 0, data))));
    ASSERT_TRUE(Passed(Run(Sector(true, 0x1FFFFF, data))));
    ASSERT_TRUE(Passed(Security(0xF1, SecuritySector(kUser, "tulipane"))));

    // The erase time is measured on the machine's own clock, in nanoseconds: 90 seconds are
    // 90,000,000,000. The check is a lower bound, so time charged for the commands themselves does
    // no harm.
    const std::int64_t before = Machine().NowNanoseconds();
    EXPECT_TRUE(Passed(EraseWith("tulipane")));
    EXPECT_GE(Machine().NowNanoseconds() - before, 90'000'000'000);

    for (std::uint32_t lba : {0u, 0x1FFFFFu}) {
        // Filled with 0xCC first, so the zeros compared below must have come from the drive.
        Bytes read(512, 0xCC);
        ASSERT_TRUE(Passed(Run(Sector(false, lba, read))));
        EXPECT_EQ(read, Bytes(512, 0)) << "LBA " << lba;
    }
    EXPECT_EQ(Word(Identify(), 128), 0x0001) << "security disabled again";
    // The prepare inside EraseWith still passes with security off. ERASE UNIT is what fails,
    // because the erase removed the user password along with the data.
    EXPECT_TRUE(Aborted(EraseWith("tulipane"))) << "no user password any more";
}

TEST_F(FeatureTest, EraseOfALargeImageLeavesItSparse) {
    const std::string image = Temp().Path() + "/big.img";
    Use(R"({"disks":[{"image":")" + image + R"(","drive":{"sectors":2097152}}]})");
    Bytes data(512, 0xA7);
    // Writes 32 sectors spaced 65536 apart, which is 32 MiB, so the image has real data spread
    // over its full length before the erase.
    for (std::uint32_t lba = 0; lba < 2097152; lba += 65536)
        ASSERT_TRUE(Passed(Run(Sector(true, lba, data))));
    ASSERT_TRUE(Passed(Security(0xF1, SecuritySector(kUser, "tulipane"))));
    ASSERT_TRUE(Passed(EraseWith("tulipane")));

    struct stat info {};
    ASSERT_EQ(::stat(image.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 1073741824) << "the image keeps its size";
    // st_blocks counts units of 512 bytes actually allocated. The file must take less than 1 MiB
    // of its 1 GiB, so the erase has to release the space; writing zeros over it would allocate
    // all of it.
    EXPECT_LT(info.st_blocks * 512, 1 << 20) << "and holds no written zeros";
    Bytes read(512, 0xCC);
    ASSERT_TRUE(Passed(Run(Sector(false, 65536, read))));
    EXPECT_EQ(read, Bytes(512, 0));
}

TEST_F(FeatureTest, EraseUnitIsAcceptedOnlyRightAfterErasePrepare) {
    UseFile("korvane_sata");
    ASSERT_TRUE(Passed(Security(0xF1, SecuritySector(kUser, "tulipane"))));
    EXPECT_TRUE(Aborted(Security(0xF4, SecuritySector(kUser, "tulipane")))) << "no prepare";

    ASSERT_TRUE(Passed(Security(0xF3)));
    // IDENTIFY has nothing to do with security, yet it cancels the prepare: the erase must be the
    // very next command.
    Identify();
    EXPECT_TRUE(Aborted(Security(0xF4, SecuritySector(kUser, "tulipane"))))
        << "another command in between";

    ASSERT_TRUE(Passed(Security(0xF3)));
    // A refused ERASE UNIT uses the prepare up as well, so the well-formed one after it is aborted
    // until a new ERASE PREPARE is sent.
    EXPECT_TRUE(Aborted(Run(Command(0xF4))))  // malformed: no data
        << "a refused command counts too";
    EXPECT_TRUE(Aborted(Security(0xF4, SecuritySector(kUser, "tulipane"))));
    EXPECT_EQ(Word(Identify(), 128), 0x0003) << "nothing erased, still enabled";

    EXPECT_TRUE(Passed(EraseWith("tulipane")));
}

TEST_F(FeatureTest, EnhancedEraseNeedsTheDriveToSupportIt) {
    UseFile("korvane_sata");
    ASSERT_TRUE(Passed(Security(0xF1, SecuritySector(kUser, "tulipane"))));
    EXPECT_TRUE(Aborted(EraseWith("tulipane", kUser | kEnhanced)));

    Use(R"({"disks":[{"drive":{"security":{"enhancedErase":true}}}]})");
    // Use has built a new drive without a password, so the user password is set again before the
    // erase can match it.
    ASSERT_TRUE(Passed(Security(0xF1, SecuritySector(kUser, "tulipane"))));
    EXPECT_TRUE(Passed(EraseWith("tulipane", kUser | kEnhanced)));
}

TEST_F(FeatureTest, EraseEstimatesAndMasterRevisionComeFromTheMachineFile) {
    Use(R"({"disks":[{"drive":{"security":{"enhancedErase":true,
        "normalEraseUnits":7,"enhancedEraseUnits":30,"masterRevision":"0x1234"}}}]})");
    Bytes block = Identify();
    // Words 89 and 90 give the normal and the enhanced erase time in units of two minutes, so 7
    // stands for 14 minutes and 30 for an hour.
    EXPECT_EQ(Word(block, 89), 7);
    EXPECT_EQ(Word(block, 90), 30);
    EXPECT_EQ(Word(block, 92), 0x1234);

    UseFile("korvane_sata");
    EXPECT_EQ(Word(Identify(), 89), 2) << "two units of two minutes by default";
}

TEST_F(FeatureTest, LockedDriveRefusesMediaUntilUnlockedWithItsPassword) {
    Use(R"({"disks":[{"drive":{"security":{"enabled":true,"locked":true,
        "userPassword":"secret"}}}]})");
    Bytes data(512);
    // The order matters: each refusal is tried while the drive is locked, and just one wrong
    // unlock is sent, which stays below the limit of five. The correct password then clears the
    // locked bit and leaves security enabled.
    EXPECT_TRUE(Aborted(Run(Sector(false, 0, data))));
    EXPECT_TRUE(Aborted(Security(0xF1, SecuritySector(kUser, "other")))) << "no new password";
    EXPECT_TRUE(Aborted(Security(0xF5))) << "no freeze while locked";
    EXPECT_TRUE(Aborted(Security(0xF2, SecuritySector(kUser, "wrong"))));
    EXPECT_TRUE(Passed(Security(0xF2, SecuritySector(kUser, "secret"))));
    EXPECT_TRUE(Passed(Run(Sector(false, 0, data))));
    EXPECT_EQ(Word(Identify(), 128), 0x0003);
}

TEST_F(FeatureTest, FiveWrongPasswordsExpireTheCounterUntilAPowerCycle) {
    Use(R"({"disks":[{"drive":{"security":{"enabled":true,"locked":true,
        "userPassword":"secret"}}}]})");
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE(attempt);
        // Checked before each attempt, so the bit must still be clear after four failures and
        // appear with the fifth.
        EXPECT_EQ(Word(Identify(), 128) & 0x0010, 0) << "not expired before the attempt";
        EXPECT_TRUE(Aborted(Security(0xF2, SecuritySector(kUser, "guess"))));
    }
    // 0x0017 is 1 + 2 + 4 + 16. From here on even the right password is refused, for UNLOCK and
    // for ERASE UNIT alike.
    EXPECT_EQ(Word(Identify(), 128), 0x0017) << "supported, enabled, locked, expired";
    EXPECT_TRUE(Aborted(Security(0xF2, SecuritySector(kUser, "secret"))));
    EXPECT_TRUE(Aborted(EraseWith("secret")));

    // The power cycle clears the expired bit and renews the attempts, but keeps the password and
    // the lock, so 0x0017 becomes 0x0007.
    Machine().Disk(0)->Drive().PowerCycle();
    EXPECT_EQ(Word(Identify(), 128), 0x0007);
    EXPECT_TRUE(Passed(Security(0xF2, SecuritySector(kUser, "secret"))));
}

TEST_F(FeatureTest, MasterPasswordUnlocksAtHighLevelButOnlyErasesAtMaximum) {
    // A printf format: the single %s takes the JSON word false or true, giving two machines that
    // differ in nothing but the security level.
    const char* machine = R"({"disks":[{"drive":{"security":{"enabled":true,"locked":true,
        "levelMaximum":%s,"userPassword":"secret","masterPassword":"boss"}}}]})";
    char text[256];

    std::snprintf(text, sizeof text, machine, "false");
    Use(text);
    EXPECT_TRUE(Passed(Security(0xF2, SecuritySector(kMaster, "boss"))));

    std::snprintf(text, sizeof text, machine, "true");
    Use(text);
    EXPECT_TRUE(Aborted(Security(0xF2, SecuritySector(kMaster, "boss"))));
    // The drive is still locked, as the unlock was just refused. At the maximum level the master
    // password can free the drive this way, at the cost of the data, but cannot open it with the
    // data intact.
    EXPECT_TRUE(Passed(EraseWith("boss", kMaster)));
    EXPECT_EQ(Word(Identify(), 128) & 0x0006, 0) << "erased: neither enabled nor locked";
}

TEST_F(FeatureTest, DisablePasswordNeedsTheRightPasswordAndTurnsSecurityOff) {
    UseFile("korvane_sata");
    ASSERT_TRUE(Passed(Security(0xF1, SecuritySector(kUser, "tulipane"))));
    // The wrong password is the right one without its last letter, so a comparison that stopped at
    // the end of the shorter text would let it through.
    EXPECT_TRUE(Aborted(Security(0xF6, SecuritySector(kUser, "tulipan"))));
    EXPECT_EQ(Word(Identify(), 128), 0x0003);
    EXPECT_TRUE(Passed(Security(0xF6, SecuritySector(kUser, "tulipane"))));
    EXPECT_EQ(Word(Identify(), 128), 0x0001);
}

TEST_F(FeatureTest, FrozenDriveRefusesEverySecurityCommandButFreezeLock) {
    Use(R"({"disks":[{"drive":{"security":{"frozen":true}}}]})");
    const Bytes sector = SecuritySector(kUser, "tulipane");
    struct Case {
        const char* what;
        std::uint8_t code;
        bool data;
    };
    const Case cases[] = {{"SET PASSWORD", 0xF1, true},
                          {"UNLOCK", 0xF2, true},
                          {"ERASE PREPARE", 0xF3, false},
                          {"ERASE UNIT", 0xF4, true},
                          {"DISABLE PASSWORD", 0xF6, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ERASE PREPARE carries no data and is sent without a sector; the others get a well-formed
        // one, so the refusal is due to the freeze and not to a missing sector.
        EXPECT_TRUE(Aborted(c.data ? Security(c.code, sector) : Security(c.code)));
    }
    EXPECT_TRUE(Passed(Security(0xF5)));
    // 0x0009 is supported plus frozen. FREEZE LOCK passes on a drive that is already frozen and
    // changes nothing.
    EXPECT_EQ(Word(Identify(), 128), 0x0009);
}

TEST_F(FeatureTest, FreezeLockFreezesUntilAPowerCycle) {
    UseFile("korvane_sata");
    ASSERT_TRUE(Passed(Security(0xF1, SecuritySector(kUser, "tulipane"))));
    ASSERT_TRUE(Passed(Security(0xF5)));
    // 0x000B is supported, enabled and frozen. Even the right password cannot disable security in
    // this state.
    EXPECT_EQ(Word(Identify(), 128), 0x000B);
    EXPECT_TRUE(Aborted(Security(0xF6, SecuritySector(kUser, "tulipane"))));

    Machine().Disk(0)->Drive().PowerCycle();
    // The power cycle swaps the frozen bit (8) for the locked bit (4), so 0x000B becomes 0x0007
    // and media reads are refused until an unlock.
    EXPECT_EQ(Word(Identify(), 128), 0x0007) << "an enabled drive comes up locked";
    Bytes data(512);
    EXPECT_TRUE(Aborted(Run(Sector(false, 0, data))));
}

TEST_F(FeatureTest, EraseFailsFaultAbortsTheAcceptedEraseAndLeavesThePasswordSet) {
    Use(R"({"disks":[{"faults":[{"type":"eraseFails","times":1}]}]})");
    Bytes data(512, 0x5A);
    ASSERT_TRUE(Passed(Run(Sector(true, 7, data))));
    ASSERT_TRUE(Passed(Security(0xF1, SecuritySector(kUser, "tulipane"))));
    // The erase fails after the prepare and the password were accepted, so the abort comes from
    // the fault. Media and password must both survive, and since the count was one, a full new
    // prepare and erase at the end succeeds.
    EXPECT_TRUE(Aborted(EraseWith("tulipane")));
    EXPECT_EQ(Word(Identify(), 128), 0x0003) << "the password stays set";
    Bytes read(512);
    ASSERT_TRUE(Passed(Run(Sector(false, 7, read))));
    EXPECT_EQ(read, data) << "nothing erased";
    EXPECT_TRUE(Passed(EraseWith("tulipane")));
}

TEST_F(FeatureTest, ACallFailureOfEraseUnitLeavesThePrepareInForce) {
    UseFile("korvane_sata");
    FaultSpec fault = MakeFault(FaultType::CallFails);
    fault.command = 0xF4;
    fault.times = 1;
    Machine().AddFault(0, fault);
    ASSERT_TRUE(Passed(Security(0xF1, SecuritySector(kUser, "tulipane"))));
    ASSERT_TRUE(Passed(Security(0xF3)));
    Bytes sector = SecuritySector(kUser, "tulipane");
    AtaResult result;
    std::uint32_t error = 0;
    // Built by hand because the call is expected to fail, which Run would report as an error.
    Command unit = Command(0xF4).Out(sector);
    EXPECT_FALSE(device->ExecuteAta(unit.request, result, error)) << "the drive never saw it";
    // Sent without a second ERASE PREPARE. It passes because the failed call did not reach the
    // drive, unlike a refused ERASE UNIT, which would have cancelled the prepare.
    EXPECT_TRUE(Passed(Security(0xF4, sector)));
}

// ---------------------------------------------------------------------------------------------
// The machine file

TEST_F(FeatureTest, TheFullMachineAnswersWithEveryValueItWritesOut) {
    UseFile("korvane_full");
    // The name has 13 characters and three zeros complete its cell. The explicit length of 16 is
    // needed, as the string would otherwise end at the first zero.
    EXPECT_EQ(Text(Vendor(0x21, 0x00), 0, 16), std::string("KV-ORLANDY-S3\0\0\0", 16));
    EXPECT_EQ(Slice(Vendor(0x0D, 0x53), 16, 4), (Bytes{97, 0, 0, 0}));
    Bytes image(512);
    ASSERT_TRUE(Passed(ReadBuffer(image, 0xFE, 0x4B, 0x52, 0x56)));
    // The number is 17 characters long and the FFh after it shows that the field ends there.
    EXPECT_EQ(Text(image, 224, 18), "PCBA-K2A0917-0042\xFF");
    Bytes data = SmartPage(0xD0);
    ASSERT_EQ(data.size(), 512u);
    // The fifth entry starts at 2 + 12 * 4 = 50. The slice stops after the worst value and leaves
    // the raw bytes out.
    EXPECT_EQ(Slice(data, 2 + 12 * 4, 5), (Bytes{0xBB, 0x32, 0x00, 5, 5}));
    EXPECT_EQ(Word(Identify(), 128), 0x0021) << "supported, enhanced erase";
    // No user password is set and security is off, yet the erase passes, since the master password
    // is checked on its own.
    EXPECT_TRUE(Passed(EraseWith("KORVANEMASTER", kMaster)));
}

TEST_F(FeatureTest, MalformedFeatureSectionsAreRejectedNamingTheField) {
    struct Case {
        const char* drive;
        const char* message;
    };
    // Each drive section breaks one rule, several at the first value out of range or by a second
    // spelling: 281474976710656 is 2 to the 48th, one more than six raw bytes can hold, and 9 and
    // "0x09" are the same id. The messages are compared in full, so rewording one in the loader
    // means changing it here too.
    const Case cases[] = {
        {R"({"smart":{"attributes":[{"flags":1}]}})",
         "disks[0].drive.smart.attributes[0].id: an attribute needs its id"},
        {R"({"smart":{"attributes":[{"id":0}]}})",
         "disks[0].drive.smart.attributes[0].id: id 0 ends the attribute list; expected 1 to "
         "255"},
        {R"({"smart":{"attributes":[{"id":9},{"id":"0x09"}]}})",
         "disks[0].drive.smart.attributes[1].id: this id is already in the list"},
        {R"({"smart":{"attributes":[{"id":9,"raw":281474976710656}]}})",
         "disks[0].drive.smart.attributes[0].raw: expected an integer from 0 to 281474976710655 "
         "or a hex text such as \"0x1F\""},
        {R"({"smart":{"enable":true}})",
         "disks[0].drive.smart.enable: unknown field (expected one of \"enabled\", "
         "\"revision\", \"attributes\")"},
        {R"({"vendor":{"hardwareModel":{"model":"ORLANDY-0123456789"}}})",
         "disks[0].drive.vendor.hardwareModel.model: expected at most 16 characters"},
        {R"({"vendor":{"firmwareVersion":"W1X0110099"}})",
         "disks[0].drive.vendor.firmwareVersion: expected at most 8 characters"},
        {R"({"eeprom":{"wwn":"50025381"}})",
         "disks[0].drive.eeprom.wwn: expected 16 hex digits (or \"\" for eight zero bytes)"},
        {R"({"security":{"userPassword":"x"}})",
         "disks[0].drive.security.userPassword: a user password is set only with \"enabled\": "
         "true"},
        {R"({"security":{"eraseSeconds":-1}})",
         "disks[0].drive.security.eraseSeconds: expected a number of seconds, 0 or more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drive);
        const std::string text = std::string(R"({"disks":[{"drive":)") + c.drive + "}]}";
        // A new folder for each case, because the expected error starts with the path of the
        // machine file inside it.
        testsupport::TempFolder folder;
        platform::sim::MachineLoad load = testsupport::LoadMachineText(text, folder);
        EXPECT_EQ(load.machine, nullptr);
        // The error must name the file, the full path to the field and the reason, and no machine
        // may be returned with it.
        EXPECT_EQ(load.error, folder.Path() + "/machine.json: " + c.message);
    }
}

TEST_F(FeatureTest, NewFaultKindsTakeOnlyTheirOwnFields) {
    testsupport::TempFolder folder;
    platform::sim::MachineLoad load = testsupport::LoadMachineText(
        R"({"disks":[{"faults":[{"type":"wrongTag","query":"0x0D"}]}]})", folder);
    EXPECT_EQ(load.machine, nullptr);
    // Cuts off the file path up to the first ": ", which leaves the field and the reason. The
    // field query is known to another fault type, but a wrongTag fault is narrowed with selector.
    EXPECT_EQ(load.error.substr(load.error.find(": ") + 2),
              "disks[0].faults[0].query: unknown field");
}

// ---------------------------------------------------------------------------------------------
// Through the real dispatcher and transports

struct RouteCase {
    // Becomes the last part of the test name, so it must be unique and consist of letters, digits
    // or underscores.
    const char* name;
    int disk;  // of tests/machines/mixed.json
    // Copied into the command arguments, where they steer the dispatcher to a transport. All three
    // are 0 for the direct ATA route, and the other rows set one each.
    int bridgeFlag, raidFlag, scsiFlag;
    // True for a drive that answers the vendor protocol. It decides whether the tests expect real
    // replies or a refusal and the plain buffer page.
    bool brand;
    std::uint8_t abortedResult;  // the route's result for an ATA error
};

const RouteCase kRoutes[] = {
    {"AtaDirect", 0, 0, 0, 0, true, 40},
    {"ScsiDirect", 1, 1, 0, 0, true, 170},
    {"Lsi", 3, 0, 1, 0, true, 170},
    {"CmdIdeOtherBrand", 2, 0, 0, 1, false, 99},
};

// Sends commands through DiskDevice and a handle opened by the platform layer, once for each row
// of kRoutes. All routes use the same machine and differ in the disk and the flags.
class FeatureRouteTest : public testsupport::SimMachineFixture,
                         public ::testing::WithParamInterface<RouteCase> {
  protected:
    void SetUp() override {
        ASSERT_NE(UseMachine("mixed"), nullptr);
        handle =
            platform::CreateFile("\\\\.\\PhysicalDrive" + std::to_string(GetParam().disk),
                                 GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        const auto& a = Machine().Disk(GetParam().disk)->Config().scsiAddress;
        // The leading 8 is the length field of SCSI_ADDRESS, the size of the structure in bytes.
        // The rest comes from the machine, so the SCSI routes address the same disk as the handle.
        address = {8, a.port, a.path, a.target, a.lun};
        // The vendor test writes its block straight into this buffer, so it has to exist before
        // the test body runs.
        ASSERT_TRUE(disk.AllocateWriteBuffer(512));
    }
    void TearDown() override {
        // The handle was opened on the machine, so it is closed before the base fixture is torn
        // down.
        platform::CloseHandle(handle);
        SimMachineFixture::TearDown();
    }

    AtaArgs Args(int command, int features) const {
        AtaArgs args;
        args.command = command;
        args.features = features;
        args.windowsRelease = 13;
        args.bridgeFlag = GetParam().bridgeFlag;
        args.raidFlag = GetParam().raidFlag;
        args.scsiFlag = GetParam().scsiFlag;
        // Points at the fixture's member, so the arguments are valid for as long as the fixture
        // is. The address is passed on every route, including those that do not set a SCSI flag.
        args.scsiAddress = &address;
        return args;
    }

    DiskDevice disk{""};
    ReplyLog reply;
    HANDLE handle = INVALID_HANDLE_VALUE;
    SCSI_ADDRESS address{};
};

TEST_P(FeatureRouteTest, AVendorExchangeReachesTheBrandsDrivesOnly) {
    // The block has to be 512 bytes with zeros after the query and selector, so the buffer is
    // cleared before the two bytes are set.
    std::memset(disk.writeBuffer, 0, 512);
    disk.writeBuffer[0] = 0x0D;
    disk.writeBuffer[1] = 0x51;
    AtaArgs send = Args(0xFF, 0xFC);
    send.count = 1;
    send.dataOutLength = 512;
    const std::uint8_t sent = disk.ATA(handle, reply, send);
    if (!GetParam().brand) {
        // The drive refuses the block, and the route turns that ATA error into its own result
        // code. With no block accepted there is no data phase to send, so the test ends here.
        EXPECT_EQ(sent, GetParam().abortedResult);
        return;
    }
    ASSERT_EQ(sent, kExecutionPass);
    AtaArgs data = Args(0xFF, 0xFD);
    data.count = 1;
    data.dataInLength = 512;
    ASSERT_EQ(disk.ATA(handle, reply, data), kExecutionPass);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(disk.dataInBuffer), 4), "OrDy");
    // The value field starts at byte 16, behind the tag, and 3 is the link speed state the drive
    // reports by default.
    EXPECT_EQ(disk.dataInBuffer[16], 3);
}

TEST_P(FeatureRouteTest, SmartDataAndTheEepromImageTravelEveryRoute) {
    AtaArgs smart = Args(0xB0, 0xD0);
    smart.lbaMid = 0x4F;
    smart.lbaHigh = 0xC2;
    smart.dataInLength = 512;
    ASSERT_EQ(disk.ATA(handle, reply, smart), kExecutionPass);
    // The first entry follows the two-byte revision, so its id is at byte 2. The two brands start
    // their lists with different ids, which also shows that the command reached the intended disk.
    EXPECT_EQ(disk.dataInBuffer[2], GetParam().brand ? 0x05 : 0x01) << "first attribute id";

    AtaArgs eeprom = Args(0xE4, 0xFE);
    eeprom.lbaLow = 0x4B;
    eeprom.lbaMid = 0x52;
    eeprom.lbaHigh = 0x56;
    eeprom.dataInLength = 512;
    ASSERT_EQ(disk.ATA(handle, reply, eeprom), kExecutionPass);
    // The serial number lies at 192 in the image. It is compared with the configuration of the
    // disk under test, so a route that reached another disk would be caught.
    const std::string serial(reinterpret_cast<const char*>(disk.dataInBuffer) + 192, 18);
    if (GetParam().brand)
        EXPECT_EQ(serial, Machine().Disk(GetParam().disk)->Config().drive.serial);
    else
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(disk.dataInBuffer), 9), "SIMULATED");
}

// The last argument names each run after its row, so a failure shows the route instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Routes, FeatureRouteTest, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
