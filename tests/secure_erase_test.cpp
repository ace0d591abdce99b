// The secure erase and the ATA security commands: the data block they send (control word,
// credential, revision code), the hex-text reader, and the whole erase end to end against the
// simulated Korvane drive, including the mended cases: the credential taken off again after a
// failure, ERASE PREPARE resent before a second ERASE UNIT, and the erase timeout that follows
// the drive's own estimate.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "platform/platform.h"
#include "tests/support/erase_marks.h"
#include "tests/support/fake_backend.h"
#include "tests/support/identify_blocks.h"
#include "tests/support/sim_fixture.h"

namespace {

using platform::HANDLE;
using testsupport::BuildIdentifyBlock;
using testsupport::IdentifyBlock;
using testsupport::IdentifyFields;

constexpr int kRed = 255;
constexpr int kWhite = 0xFFFFFF;
// The same path registers the fake device, opens it and goes into the route, so the three must
// stay equal.
constexpr const char* kDrivePath = "\\\\.\\PhysicalDrive0";

// The tests compare these lines whole, so a change of wording in the erase code has to be made
// here too.
constexpr const char* kRestoredLine =
    "Security Restored : the erase password is removed, the drive is unlocked and its security "
    "is disabled";
constexpr const char* kNotUnlockedLine =
    "Security Restore Failed : the drive stays locked with the user password \"tulipane\"";
constexpr const char* kNotDisabledLine =
    "Security Restore Failed : the drive keeps the user password \"tulipane\"";

// The 512-byte sector that carries "tulipane" as a user credential with control word 0.
std::vector<std::uint8_t> TulipaneSector() {
    // Bytes 0-1 are the control word, 2-33 the credential and 34-35 the revision code. The vector
    // starts out zeroed, so the rest of the credential field and the revision code are 0.
    std::vector<std::uint8_t> sector(512, 0);
    const std::uint8_t credential[] = {0x74, 0x75, 0x6C, 0x69, 0x70, 0x61, 0x6E, 0x65};
    std::memcpy(sector.data() + 2, credential, sizeof credential);
    return sector;
}

// Text and colour must match on the same line; the right text in another colour doesn't count.
bool HasLine(const ReplyLog& reply, const std::string& text, int colour) {
    for (const auto& line : reply)
        if (line.text == text && line.colour == colour) return true;
    return false;
}

// The caller owns the handle and must close it. The device has to be added to the backend first.
HANDLE OpenDrive() {
    return platform::CreateFile(kDrivePath, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
}

// The bridge, SCSI and RAID flags keep the defaults of DriveRoute; a test that needs another route
// sets them itself.
DriveRoute SataRoute() {
    DriveRoute route;
    route.devicePath = kDrivePath;
    route.windowsRelease = 13;
    route.timeoutSeconds = 60;
    return route;
}

// ---------------------------------------------------------------------------------------------
// The data block, sent to a drive that accepts everything

class SecurityBlockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The device must exist before OpenDrive. If the open fails, the ASSERT ends SetUp as a
        // fatal failure and the test body isn't run.
        fake->AddDevice(kDrivePath);
        handle = OpenDrive();
        ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);
    }
    void TearDown() override { platform::CloseHandle(handle); }

    // The data-out sector of the only command sent since the last call.
    std::vector<std::uint8_t> SentSector(std::uint8_t command) {
        // This is a copy of the records, so clearing them on the next line doesn't take away what
        // is checked below. The clearing lets the next call count from zero again.
        const auto executed = fake->ExecutedAtaCommands();
        fake->ClearRecords();
        EXPECT_EQ(executed.size(), 1u);
        // The EXPECT above doesn't stop the function, and back() on an empty vector would be
        // undefined. The empty result then fails the caller's comparison.
        if (executed.empty()) return {};
        const auto& request = executed.back().request;
        EXPECT_EQ(request.current[platform::kCommand], command);
        EXPECT_EQ(request.direction, platform::DataDirection::Out);
        EXPECT_EQ(request.length, 512u);
        // The control word and the credential travel in the data block, so registers 0 to 5 must
        // stay zero.
        for (int r = 0; r < 6; ++r) EXPECT_EQ(request.current[r], 0) << "register " << r;
        return executed.back().dataOut;
    }

    // installed needs fake to exist already, and device is created after both, so these three
    // lines can't be reordered freely.
    std::shared_ptr<testsupport::FakeBackend> fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed{fake};
    DiskDevice device{""};
    ReplyLog reply;
    DriveRoute route = SataRoute();
    HANDLE handle = platform::INVALID_HANDLE_VALUE;
};

// One row of flags and the first two bytes they must give. In both pairs the default wins when its
// flag is 1, and it also holds when neither flag is 1.
struct FlagCase {
    const char* what;
    bool eraseUnit;                          // else SET PASSWORD
    int defaultIdentifier, otherIdentifier;  // user, master
    int defaultChoice, otherChoice;  // SET PASSWORD: high, maximum; ERASE UNIT: normal, enhanced
    std::uint8_t byte0, byte1;
};

// In byte 0, bit 0 stands for the master credential and bit 1 for the enhanced erase; in byte 1,
// bit 0 stands for the maximum level. Master and enhanced together give 01h + 02h = 03h.
TEST_F(SecurityBlockTest, ControlWordFollowsTheFlagRules) {
    const FlagCase cases[] = {
        {"user and high", false, 1, 0, 1, 0, 0x00, 0x00},
        {"master without user", false, 0, 1, 1, 0, 0x01, 0x00},
        {"user wins over master", false, 1, 1, 1, 0, 0x00, 0x00},
        {"neither identifier", false, 0, 0, 1, 0, 0x00, 0x00},
        {"user flag 2 is not 1", false, 2, 1, 1, 0, 0x01, 0x00},
        {"maximum without high", false, 1, 0, 0, 1, 0x00, 0x01},
        {"high wins over maximum", false, 1, 0, 1, 1, 0x00, 0x00},
        {"master and maximum", false, 0, 1, 0, 1, 0x01, 0x01},
        {"user and normal", true, 1, 0, 1, 0, 0x00, 0x00},
        {"enhanced without normal", true, 1, 0, 0, 1, 0x02, 0x00},
        {"normal wins over enhanced", true, 1, 0, 1, 1, 0x00, 0x00},
        {"master and enhanced", true, 0, 1, 0, 1, 0x03, 0x00},
        {"master, normal", true, 0, 1, 1, 0, 0x01, 0x00},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> sector;
        if (c.eraseUnit) {
            // The two choices are passed in the opposite order to the identifiers: the other
            // choice (enhanced) comes before the default (normal). Swapping them would still
            // compile, as all are ints.
            ASSERT_EQ(
                device.SecurityEraseUnit(handle, reply, "pw", "", c.defaultIdentifier,
                                         c.otherIdentifier, c.otherChoice, c.defaultChoice, route),
                1);
            sector = SentSector(0xF4);
        } else {
            // SET PASSWORD has the same order, maximum before high, and takes the revision code
            // ahead of the credential.
            ASSERT_EQ(device.SecuritySetPassword(handle, reply, 0, "pw", "", c.defaultIdentifier,
                                                 c.otherIdentifier, c.otherChoice, c.defaultChoice,
                                                 route),
                      1);
            sector = SentSector(0xF1);
        }
        ASSERT_EQ(sector.size(), 512u);
        EXPECT_EQ(sector[0], c.byte0);
        EXPECT_EQ(sector[1], c.byte1);
    }
}

TEST_F(SecurityBlockTest, SetPasswordSendsTheCredentialAndTheRevisionCodeInOneZeroedSector) {
    ASSERT_EQ(device.SecuritySetPassword(handle, reply, 0x1234, "tulipane", "", 1, 0, 0, 1, route),
              1);
    std::vector<std::uint8_t> expected = TulipaneSector();
    // The revision code 1234h is stored low byte first: 34h at byte 34, 12h at byte 35.
    expected[34] = 0x34;
    expected[35] = 0x12;
    EXPECT_EQ(SentSector(0xF1), expected);
    EXPECT_TRUE(reply.empty());
}

TEST_F(SecurityBlockTest, EraseUnitSendsNoRevisionCode) {
    // The whole sector is compared, so bytes 34 and 35, where SET PASSWORD puts its revision code,
    // must be zero here.
    ASSERT_EQ(device.SecurityEraseUnit(handle, reply, "tulipane", "", 1, 0, 0, 1, route), 1);
    EXPECT_EQ(SentSector(0xF4), TulipaneSector());
}

TEST_F(SecurityBlockTest, UnlockAndDisablePasswordSendTheSameBlock) {
    // SentSector clears the records, so the second command is again the only one recorded when its
    // sector is fetched.
    ASSERT_EQ(device.SecurityUnlock(handle, reply, "tulipane", "", 1, 0, route), 1);
    EXPECT_EQ(SentSector(0xF2), TulipaneSector());
    ASSERT_EQ(device.SecurityDisablePassword(handle, reply, "tulipane", "", 1, 0, route), 1);
    EXPECT_EQ(SentSector(0xF6), TulipaneSector());
}

TEST_F(SecurityBlockTest, CredentialLongerThan32CharactersIsCutTo32) {
    // The text has 36 characters. Uncut, its last four, "6789", would land on bytes 34 to 37, on
    // top of the revision code.
    ASSERT_EQ(
        device.SecuritySetPassword(handle, reply, 0xBEEF, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
                                   "", 1, 0, 0, 1, route),
        1);
    const std::vector<std::uint8_t> sector = SentSector(0xF1);
    ASSERT_EQ(sector.size(), 512u);
    EXPECT_EQ(std::string(sector.begin() + 2, sector.begin() + 34),
              "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    // The revision code is not overwritten by the characters beyond 32.
    EXPECT_EQ(sector[34], 0xEF);
    EXPECT_EQ(sector[35], 0xBE);
}

TEST_F(SecurityBlockTest, CredentialTextKeepsItsBlanksAndWinsOverTheHexText) {
    ASSERT_EQ(device.SecurityEraseUnit(handle, reply, " pw ", "41 42", 1, 0, 0, 1, route), 1);
    const std::vector<std::uint8_t> sector = SentSector(0xF4);
    ASSERT_EQ(sector.size(), 512u);
    // Both blanks are sent as 20h, and the zero after them shows that nothing of the hex text "41
    // 42" was added.
    const std::uint8_t expected[] = {0x20, 0x70, 0x77, 0x20, 0x00};
    EXPECT_EQ(std::memcmp(sector.data() + 2, expected, sizeof expected), 0);
}

TEST_F(SecurityBlockTest, BlankCredentialTextTakesTheHexTextAndBothBlankGiveZeros) {
    // A text of blanks and tabs counts as empty, so the hex text is read. Its last digit stands
    // alone and becomes the high half of a byte: "4" gives 40h.
    ASSERT_EQ(device.SecuritySetPassword(handle, reply, 0, " \t", " 41 42 4", 1, 0, 0, 1, route),
              1);
    std::vector<std::uint8_t> expected(512, 0);
    expected[2] = 0x41;
    expected[3] = 0x42;
    expected[4] = 0x40;
    EXPECT_EQ(SentSector(0xF1), expected);

    ASSERT_EQ(device.SecuritySetPassword(handle, reply, 0, "  ", "   ", 1, 0, 0, 1, route), 1);
    EXPECT_EQ(SentSector(0xF1), std::vector<std::uint8_t>(512, 0));
}

TEST_F(SecurityBlockTest, LeftoversOfAnEarlierWriteNeverTravelInTheSector) {
    ASSERT_TRUE(device.AllocateWriteBuffer(4096));
    // The shared write buffer is filled with 5Ah. If a security command sent it without zeroing
    // the sector first, the pattern would appear behind the credential.
    std::memset(device.writeBuffer, 0x5A, 4096);
    ASSERT_EQ(device.SecurityErasePrepare(handle, reply, route), 1);
    // SentSector expects exactly one recorded command, so the ERASE PREPARE has to be dropped
    // before the next one is sent.
    fake->ClearRecords();
    ASSERT_EQ(device.SecurityDisablePassword(handle, reply, "tulipane", "", 1, 0, route), 1);
    EXPECT_EQ(SentSector(0xF6), TulipaneSector());
}

// ---------------------------------------------------------------------------------------------
// HexTextToBytes

struct HexCase {
    const char* text;
    // The most bytes that may be written; zero or a negative value writes none.
    int maximum;
    std::vector<std::uint8_t> expected;  // the first bytes of a buffer filled with EEh before
};

// Blanks separate pairs, and a digit without a partner is the high half of its byte. A pair with a
// wrong digit gives 00h and reading goes on: "4G 12" becomes 00h 12h. The EEh that ends each
// expected list shows that nothing was written past the last byte.
TEST(HexTextToBytesTest, ReadsPairsOfHexDigits) {
    const HexCase cases[] = {
        {"41 42 4", 32, {0x41, 0x42, 0x40, 0xEE}},
        {"414243", 2, {0x41, 0x42, 0xEE}},
        {"aBcD", 32, {0xAB, 0xCD, 0xEE}},
        {"4G 12", 32, {0x00, 0x12, 0xEE}},
        {"  ", 32, {0xEE}},
        {"", 32, {0xEE}},
        {"0102", 0, {0xEE}},
        {"0102", -3, {0xEE}},
        {"7", 32, {0x70, 0xEE}},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" at most " + std::to_string(c.maximum));
        // 40 bytes leave room behind the largest maximum of 32, and the fill marks the bytes that
        // weren't touched.
        std::array<std::uint8_t, 40> bytes;
        bytes.fill(0xEE);
        DiskDevice::HexTextToBytes(c.text, bytes.data(), c.maximum);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + c.expected.size()),
                  c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// A drive that locks itself when ERASE UNIT fails (as one does after a power loss during the
// erase): the restore must unlock before it can disable the password.

class LockingDriveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake->AddDevice(kDrivePath);
        // The handler plays the drive with the fixture's own flags: it runs for the ATA commands
        // sent to this path, changes enabled and locked, and reports them in the next IDENTIFY. It
        // captures this, so it must not outlive the fixture.
        fake->SetAta(
            kDrivePath, [this](platform::AtaRequest& rq, platform::AtaResult& rs, std::uint32_t&) {
                // The default answer is filled in first; the branches below then replace the parts
                // that differ. Called later, it could overwrite them.
                testsupport::DefaultAtaAnswer(rq, rs);
                const std::uint8_t command = rq.current[platform::kCommand];
                bool fails = false;
                if (command == 0xEC) {
                    IdentifyFields fields;
                    // Bit 1 of word 85 says that security is enabled. Word 128 says it again in
                    // bit 1 and adds supported in bit 0 and locked in bit 2, so an enabled and
                    // locked drive reports 0007h.
                    fields.word85 = enabled ? 0x0002 : 0;
                    fields.word128 = static_cast<std::uint16_t>(0x0001 | (enabled ? 0x0002 : 0) |
                                                                (locked ? 0x0004 : 0));
                    const IdentifyBlock block = BuildIdentifyBlock(fields);
                    std::memcpy(rq.data, block.data(), 512);
                } else if (command == 0xF1) {
                    enabled = true;
                } else if (command == 0xF4) {
                    // ERASE UNIT fails every time and leaves the drive locked, so the retry can't
                    // succeed either.
                    locked = true;
                    fails = true;
                } else if (command == 0xF2) {
                    fails = unlockFails;
                    if (!fails) locked = false;
                } else if (command == 0xF6) {
                    // A locked drive refuses DISABLE PASSWORD. This is what forces the restore to
                    // send UNLOCK first.
                    fails = locked;
                    if (!fails) enabled = false;
                }
                if (fails) {
                    // On return these two registers hold error and status: 04h is "command
                    // aborted", and 51h has the error bit (bit 0) set. The handler returns true in
                    // this case too, so the failure shows in the registers alone.
                    rs.current[platform::kFeatures] = 0x04;
                    rs.current[platform::kCommand] = 0x51;
                }
                return true;
            });
    }

    std::vector<std::uint8_t> Commands() const {
        std::vector<std::uint8_t> commands;
        for (const auto& executed : fake->ExecutedAtaCommands())
            commands.push_back(executed.request.current[platform::kCommand]);
        return commands;
    }

    std::shared_ptr<testsupport::FakeBackend> fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed{fake};
    DiskDevice device{""};
    ReplyLog reply;
    // enabled is set by SET PASSWORD and cleared by a DISABLE PASSWORD that succeeds; locked is
    // set by ERASE UNIT and cleared by a successful UNLOCK.
    bool enabled = false;
    bool locked = false;
    bool unlockFails = false;
};

TEST_F(LockingDriveTest, FailedEraseOfADriveThatLockedItselfUnlocksThenDisablesThePassword) {
    EXPECT_EQ(device.SecureErase(std::string(kDrivePath), reply, SataRoute()), 40);
    // IDENTIFY, SMART and SET PASSWORD, then PREPARE and ERASE UNIT twice. The second IDENTIFY
    // reads the state after the failure; it shows the lock, so UNLOCK (F2h) comes before DISABLE
    // PASSWORD (F6h).
    const std::vector<std::uint8_t> expected = {0xEC, 0xB0, 0xF1, 0xF3, 0xF4,
                                                0xF3, 0xF4, 0xEC, 0xF2, 0xF6};
    EXPECT_EQ(Commands(), expected);
    const auto executed = fake->ExecutedAtaCommands();
    ASSERT_EQ(executed.size(), expected.size());
    // Entries 8 and 9 are UNLOCK and DISABLE PASSWORD; both must carry the credential that SET
    // PASSWORD put on the drive.
    EXPECT_EQ(executed[8].dataOut, TulipaneSector());
    EXPECT_EQ(executed[9].dataOut, TulipaneSector());
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(locked);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back().text, kRestoredLine);
    EXPECT_EQ(reply.back().colour, kWhite);
}

TEST_F(LockingDriveTest, UnlockThatFailsIsReportedAndNothingMoreIsSent) {
    unlockFails = true;
    EXPECT_EQ(device.SecureErase(std::string(kDrivePath), reply, SataRoute()), 40);
    // UNLOCK is tried twice. DISABLE PASSWORD (F6h) doesn't follow, as the drive would refuse it
    // while locked.
    const std::vector<std::uint8_t> expected = {0xEC, 0xB0, 0xF1, 0xF3, 0xF4,
                                                0xF3, 0xF4, 0xEC, 0xF2, 0xF2};
    EXPECT_EQ(Commands(), expected);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back().text, kNotUnlockedLine);
    EXPECT_EQ(reply.back().colour, kRed);
    EXPECT_FALSE(HasLine(reply, kRestoredLine, kWhite));
}

// ---------------------------------------------------------------------------------------------
// End to end against the simulated Korvane drive

constexpr const char* kNothingLeftLine =
    "Security Restored : the drive's security is not enabled, no password is left on it";
constexpr const char* kForeignPasswordLine =
    "Drive security was already enabled : the erase needs the password that is set on the drive";
constexpr const char* kFrozenLine = "Drive is in the Forzen mode !";

// One ATA command as the drive received it, whichever control carried it.
struct SeenCommand {
    // The defaults describe no command; Seen fills all four fields from the simulator's record.
    std::uint8_t command = 0;
    std::uint8_t features = 0;
    std::uint32_t timeoutSeconds = 0;
    std::vector<std::uint8_t> dataOut;
};

// security must be a complete JSON object. faults is the inside of a list, so several faults are
// separated by commas and an empty string gives an empty list.
std::string MachineJson(const std::string& security, const std::string& faults = "",
                        const std::string& bus = "sata", int windowsRelease = 13) {
    return R"({ "os": { "windowsRelease": )" + std::to_string(windowsRelease) +
           R"( }, "disks": [ { "number": 0, "bus": ")" + bus +
           R"(", "drive": { "kind": "korvane-ssd", "sectors": 65536, "security": )" + security +
           R"( }, "faults": [ )" + faults + R"( ] } ] })";
}

class SecureEraseSimTest : public testsupport::SimMachineFixture {
  protected:
    std::vector<SeenCommand> Seen() const {
        std::vector<SeenCommand> seen;
        for (const auto& record : Machine().Records(0)) {
            // A command wrapped for a SAT bridge is taken from satAta, any other from ata; records
            // with neither are skipped. So the same expected lists serve for all the routes.
            const auto& ata = record.satAta ? record.satAta : record.ata;
            if (!ata) continue;
            seen.push_back({ata->current[platform::kCommand], ata->current[platform::kFeatures],
                            ata->timeoutSeconds, record.dataOut});
        }
        return seen;
    }

    std::vector<std::uint8_t> Commands() const {
        std::vector<std::uint8_t> commands;
        for (const SeenCommand& seen : Seen()) commands.push_back(seen.command);
        return commands;
    }

    // The ASSERT leaves this helper but not the test that called it: after a failed fill the test
    // is marked failed and still runs on.
    void FillImage() { ASSERT_TRUE(testsupport::FillImageEnds(Machine(), 0)); }
    bool ImageIsZero() const { return testsupport::ImageEndsAreZero(Machine(), 0); }
    std::uint16_t SecurityWord() const { return testsupport::SecurityStatusWord(Machine(), 0); }

    // Uses the fixture's reply and route. Both outlive a single erase, so a test that loops over
    // cases has to clear reply itself.
    std::uint8_t Erase() { return device.SecureErase(std::string(kDrivePath), reply, route); }

    DiskDevice device{""};
    ReplyLog reply;
    DriveRoute route = SataRoute();
};

TEST_F(SecureEraseSimTest, ErasesWithIdentifySmartSetPasswordPrepareAndEraseUnit) {
    ASSERT_NE(UseMachine("korvane_full"), nullptr);
    FillImage();
    // Filling the image may leave records of its own; clearing them makes the list below start
    // with the erase.
    Machine().ClearRecords(0);

    EXPECT_EQ(Erase(), 1);

    const std::vector<SeenCommand> seen = Seen();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].command, 0xEC);
    EXPECT_EQ(seen[1].command, 0xB0);
    // Subcommand D0h of SMART (B0h) reads the SMART data, so this step changes nothing on the
    // drive.
    EXPECT_EQ(seen[1].features, 0xD0);
    EXPECT_EQ(seen[2].command, 0xF1);
    EXPECT_EQ(seen[2].dataOut, TulipaneSector());
    EXPECT_EQ(seen[3].command, 0xF3);
    EXPECT_EQ(seen[4].command, 0xF4);
    EXPECT_EQ(seen[4].dataOut, TulipaneSector());
    // The caller's timeout for the quick steps; the erase waits for the drive's estimate of
    // 4 minutes plus a quarter and a minute.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(seen[i].timeoutSeconds, 60u) << "command " << i;
    // 4 minutes are 240 s, a quarter of that is 60 s, and one more minute makes 240 + 60 + 60 =
    // 360 s.
    EXPECT_EQ(seen[4].timeoutSeconds, 360u);

    EXPECT_TRUE(ImageIsZero());
    const std::uint16_t word128 = SecurityWord();
    EXPECT_EQ(word128 & 0x0001, 0x0001);  // supported
    EXPECT_EQ(word128 & 0x0002, 0);       // not enabled
    EXPECT_EQ(word128 & 0x0004, 0);       // not locked
    EXPECT_TRUE(reply.empty());
}

TEST_F(SecureEraseSimTest, FrozenDriveIsRefusedAfterIdentifyAlone) {
    ASSERT_NE(UseMachineText(MachineJson(R"({ "supported": true, "frozen": true })")), nullptr);
    FillImage();

    EXPECT_EQ(Erase(), 0);

    // IDENTIFY reports the frozen state, so neither SMART nor a security command follows. The
    // result is 0 and the image keeps its fill.
    EXPECT_EQ(Commands(), std::vector<std::uint8_t>{0xEC});
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back().text, kFrozenLine);
    EXPECT_EQ(reply.back().colour, kRed);
    EXPECT_FALSE(ImageIsZero());
}

struct FailureCase {
    const char* what;
    const char* faults;
    // The full command sequence, restore included, that the fault must lead to.
    std::vector<std::uint8_t> commands;
};

// Each failed step is tried again once before the restore. A refused PREPARE is repeated without
// an ERASE UNIT; a refused ERASE UNIT is repeated together with its PREPARE. The drive isn't
// locked, so after the second IDENTIFY the restore goes straight to DISABLE PASSWORD.
TEST_F(SecureEraseSimTest, FailureAfterSetPasswordLeavesTheDriveWithoutPassword) {
    const FailureCase cases[] = {
        {"erase prepare aborted",
         R"({ "type": "ataError", "command": "0xF3" })",
         {0xEC, 0xB0, 0xF1, 0xF3, 0xF3, 0xEC, 0xF6}},
        {"erase unit aborted",
         R"({ "type": "eraseFails" })",
         {0xEC, 0xB0, 0xF1, 0xF3, 0xF4, 0xF3, 0xF4, 0xEC, 0xF6}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(UseMachineText(MachineJson(R"({ "supported": true })", c.faults)), nullptr);
        FillImage();
        reply.clear();

        EXPECT_EQ(Erase(), 40);

        EXPECT_EQ(Commands(), c.commands);
        const std::vector<SeenCommand> seen = Seen();
        // The last command is DISABLE PASSWORD, and it must carry the credential that was set.
        EXPECT_EQ(seen.back().dataOut, TulipaneSector());
        const std::uint16_t word128 = SecurityWord();
        EXPECT_EQ(word128 & 0x0006, 0);  // neither enabled nor locked
        // Not even after the next power-on.
        Machine().Disk(0)->Drive().PowerCycle();
        // A drive with a password still enabled would come up locked after a power cycle, so a
        // clear bit 2 confirms that the password is really gone.
        EXPECT_EQ(SecurityWord() & 0x0004, 0);
        EXPECT_FALSE(ImageIsZero());
        ASSERT_FALSE(reply.empty());
        EXPECT_EQ(reply.back().text, kRestoredLine);
        EXPECT_EQ(reply.back().colour, kWhite);
    }
}

TEST_F(SecureEraseSimTest, RestoreThatFailsIsReportedInRedAndTheStepResultKept) {
    ASSERT_NE(UseMachineText(MachineJson(R"({ "supported": true })",
                                         R"({ "type": "eraseFails" },
                                        { "type": "ataError", "command": "0xF6" })")),
              nullptr);

    // Both the erase and the restore fail, yet the result stays 40, the one for the failed erase.
    // The failed restore shows only in the reply.
    EXPECT_EQ(Erase(), 40);

    EXPECT_NE(SecurityWord() & 0x0002, 0);  // the password stays, as the line says
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back().text, kNotDisabledLine);
    EXPECT_EQ(reply.back().colour, kRed);
}

TEST_F(SecureEraseSimTest, FailedEraseUnitIsRetriedTogetherWithItsPrepare) {
    // "times": 1 lets the fault strike once, so the second ERASE UNIT gets through.
    ASSERT_NE(UseMachineText(MachineJson(R"({ "supported": true })",
                                         R"({ "type": "eraseFails", "times": 1 })")),
              nullptr);
    FillImage();

    EXPECT_EQ(Erase(), 1);

    // The retry starts at ERASE PREPARE (F3h). SET PASSWORD (F1h) isn't repeated, as the password
    // is already on the drive.
    const std::vector<std::uint8_t> expected = {0xEC, 0xB0, 0xF1, 0xF3, 0xF4, 0xF3, 0xF4};
    EXPECT_EQ(Commands(), expected);
    EXPECT_TRUE(ImageIsZero());
    EXPECT_EQ(SecurityWord() & 0x0006, 0);
    // A retry that succeeds leaves no line in the reply.
    EXPECT_TRUE(reply.empty());
}

TEST_F(SecureEraseSimTest, DriveWithAnotherPasswordIsNeitherErasedNorChanged) {
    ASSERT_NE(UseMachineText(MachineJson(
                  R"({ "supported": true, "enabled": true, "userPassword": "owner-secret" })")),
              nullptr);
    FillImage();

    EXPECT_EQ(Erase(), 40);

    // No SET PASSWORD over the owner's, and no DISABLE PASSWORD with a credential not set.
    const std::vector<std::uint8_t> expected = {0xEC, 0xB0, 0xF3, 0xF4, 0xF3, 0xF4};
    EXPECT_EQ(Commands(), expected);
    EXPECT_FALSE(ImageIsZero());
    EXPECT_EQ(Machine().Disk(0)->Drive().Security().userPassword, "owner-secret");
    EXPECT_NE(SecurityWord() & 0x0002, 0);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back().text, kForeignPasswordLine);
    EXPECT_EQ(reply.back().colour, kRed);
}

TEST_F(SecureEraseSimTest, DriveLeftWithOurPasswordByAnEarlierRunIsErased) {
    // Both states have security enabled with the same password the erase uses, so ERASE UNIT is
    // accepted without SET PASSWORD.
    const char* const states[] = {
        R"({ "supported": true, "enabled": true, "userPassword": "tulipane" })",
        // Locked: the earlier run was cut short by a power loss.
        R"({ "supported": true, "enabled": true, "locked": true, "userPassword": "tulipane" })",
    };
    for (const char* state : states) {
        SCOPED_TRACE(state);
        ASSERT_NE(UseMachineText(MachineJson(state)), nullptr);
        FillImage();
        reply.clear();

        EXPECT_EQ(Erase(), 1);

        // UNLOCK (F2h) is missing for the locked drive too: ERASE UNIT is accepted in that state
        // and clears the lock and the password, as the check of word 128 shows.
        const std::vector<std::uint8_t> expected = {0xEC, 0xB0, 0xF3, 0xF4};
        EXPECT_EQ(Commands(), expected);
        EXPECT_TRUE(ImageIsZero());
        EXPECT_EQ(SecurityWord() & 0x0006, 0);
        EXPECT_TRUE(reply.empty());
    }
}

// One drive with its estimate and real duration, and the timeout, result and number of attempts
// these must give.
struct TimeoutCase {
    const char* what;
    int estimateUnits;   // IDENTIFY word 89, in 2-minute units
    int eraseSeconds;    // how long the erase really takes
    const char* faults;  // a delay of every answer to ERASE UNIT
    std::uint8_t result;
    std::uint32_t timeout;  // the ERASE UNIT's timeout
    int eraseUnits;         // ERASE UNIT commands sent
};

// The timeout is the estimate plus a quarter plus 60 s: 5 units are 600 s, so 600 + 150 + 60 =
// 810; 1 unit gives 120 + 30 + 60 = 210. Without an estimate it is 120 s. An answer that takes
// longer, such as 1200 s against 810, ends in result 43 after two attempts.
TEST_F(SecureEraseSimTest, EraseWaitsForTheDrivesOwnEstimateWithAMargin) {
    const TimeoutCase cases[] = {
        {"10 minutes announced, 7 taken", 5, 420, "", 1, 810, 1},
        {"10 minutes announced, 20 taken", 5, 20,
         R"({ "type": "delay", "command": "0xF4", "seconds": 1200 })", 43, 810, 2},
        {"no estimate, 3 minutes taken", 0, 20,
         R"({ "type": "delay", "command": "0xF4", "seconds": 180 })", 43, 120, 2},
        {"2 minutes announced, 3 taken", 1, 180, "", 1, 210, 1},
    };
    for (const TimeoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string security = R"({ "supported": true, "normalEraseUnits": )" +
                                     std::to_string(c.estimateUnits) + R"(, "eraseSeconds": )" +
                                     std::to_string(c.eraseSeconds) + " }";
        ASSERT_NE(UseMachineText(MachineJson(security, c.faults)), nullptr);
        reply.clear();

        EXPECT_EQ(Erase(), c.result);

        int eraseUnits = 0;
        // Remembers the command just before, so that each ERASE UNIT, the retried one included, is
        // checked for an ERASE PREPARE directly ahead of it.
        std::uint8_t previous = 0;
        for (const SeenCommand& seen : Seen()) {
            if (seen.command == 0xF4) {
                ++eraseUnits;
                EXPECT_EQ(seen.timeoutSeconds, c.timeout);
                EXPECT_EQ(previous, 0xF3) << "ERASE UNIT must follow ERASE PREPARE";
            }
            previous = seen.command;
        }
        EXPECT_EQ(eraseUnits, c.eraseUnits);
        // The drive finished the first erase while we waited no longer: nothing is left to undo.
        if (c.result != 1) {
            ASSERT_FALSE(reply.empty());
            // A timeout here isn't a refusal: the drive has erased itself and dropped the
            // password, so the line says that none is left.
            EXPECT_EQ(reply.back().text, kNothingLeftLine);
            EXPECT_EQ(reply.back().colour, kWhite);
        }
    }
}

struct EstimateCase {
    // The words are text because they are pasted into the JSON, where numbers have to be decimal.
    const char* word89;
    const char* word90;
    int normalMinutes, enhancedMinutes;
    std::uint32_t timeout;
};

// With bit 15 clear, the low byte counts 2-minute units: 1205h gives 5 units, 10 minutes. With bit
// 15 set, the other 15 bits count: 812Ch gives 300 units, 600 minutes, and a timeout of 36000 +
// 9000 + 60 = 45060 s. The timeout follows word 89, the normal erase, not word 90.
TEST_F(SecureEraseSimTest, EstimatesAreReadInBothFormatsOfWords89And90) {
    const EstimateCase cases[] = {
        {"0", "0", 0, 0, 120},
        {"5", "7", 10, 14, 810},
        {"4613", "13313", 10, 2, 810},      // 1205h, 3401h: bits 8-14 are not part of the count
        {"255", "255", 510, 510, 38310},    // FFh: "more than 508 minutes"
        {"33068", "32769", 600, 2, 45060},  // 812Ch, 8001h: the extended format counts bits 0-14
    };
    for (const EstimateCase& c : cases) {
        SCOPED_TRACE(std::string("word 89 = ") + c.word89);
        // The text names no bus, drive kind or release, so the simulator's defaults apply to them.
        const std::string json = R"({ "disks": [ { "drive": { "identifyWords": { "89": )" +
                                 std::string(c.word89) + R"(, "90": )" + c.word90 + R"( } } } ] })";
        ASSERT_NE(UseMachineText(json), nullptr);

        EXPECT_EQ(Erase(), 1);

        EXPECT_EQ(device.identifyData.securityEraseMinutes, c.normalMinutes);
        EXPECT_EQ(device.identifyData.enhancedEraseMinutes, c.enhancedMinutes);
        const std::vector<SeenCommand> seen = Seen();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().command, 0xF4);
        EXPECT_EQ(seen.back().timeoutSeconds, c.timeout);
    }
}

TEST_F(SecureEraseSimTest, DriveThatCannotBeOpenedIsTriedFourTimesThreeSecondsApart) {
    ASSERT_NE(UseMachineText(MachineJson(R"({ "supported": true })",
                                         R"({ "type": "openFails", "error": 2 })")),
              nullptr);
    // The time is read from the simulated machine's clock, before and after the erase, so the
    // difference covers the waits between the attempts.
    const std::int64_t before = Machine().NowNanoseconds();

    EXPECT_EQ(Erase(), 10);

    const double waited = (Machine().NowNanoseconds() - before) / 1e9;
    EXPECT_GE(waited, 9.0);
    // Four attempts have three waits between them, 3 x 3 = 9 s. The upper bound rules out a fourth
    // wait after the last attempt.
    EXPECT_LT(waited, 9.1);
    ASSERT_EQ(reply.size(), 6u);
    // The first four lines are one error for each attempt. rfind with position 0 tests for a
    // prefix, so the system's message text after the code stays free.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(reply[i].text.rfind("CreateFile Error Code : <2> -- ", 0), 0u);
    EXPECT_EQ(reply[4].text, "CreateFile Retry Count : 3");
    EXPECT_EQ(reply[5].text, std::string("Device Path : ") + kDrivePath);
    for (const auto& line : reply) EXPECT_EQ(line.colour, kRed);
}

// The bus and release describe the simulated machine, the three flags the route; they have to fit
// each other for the commands to arrive.
struct RouteCase {
    const char* what;
    const char* bus;
    int windowsRelease;
    int bridgeFlag, scsiFlag, raidFlag;
};

TEST_F(SecureEraseSimTest, EveryRouteCarriesTheErase) {
    const RouteCase cases[] = {
        {"ATA pass-through", "sata", 13, 0, 0, 0},
        {"SAT through a USB bridge", "usb", 13, 1, 0, 0},
        {"CMD_IDE miniport on a SCSI bus", "scsi", 13, 0, 1, 0},
        {"LSILOGIC miniport of a RAID member", "raid", 13, 0, 0, 1},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(
            UseMachineText(MachineJson(R"({ "supported": true })", "", c.bus, c.windowsRelease)),
            nullptr);
        FillImage();
        reply.clear();
        // route is kept from case to case, so the release and all three flags are set each time;
        // otherwise a flag of the previous case would stay on.
        route.windowsRelease = c.windowsRelease;
        route.bridgeFlag = c.bridgeFlag;
        route.scsiFlag = c.scsiFlag;
        route.raidFlag = c.raidFlag;

        EXPECT_EQ(Erase(), 1);

        // The drive must see the same five commands on every route, whatever wrapping carried
        // them.
        const std::vector<std::uint8_t> expected = {0xEC, 0xB0, 0xF1, 0xF3, 0xF4};
        EXPECT_EQ(Commands(), expected);
        EXPECT_TRUE(ImageIsZero());
        EXPECT_TRUE(reply.empty());
    }
}

TEST_F(SecureEraseSimTest, IdePassThroughCannotCarryThePasswordSoNothingChanges) {
    // Release 5 is set in the machine here and in the route below, so both sides agree on the
    // older pass-through.
    ASSERT_NE(UseMachineText(MachineJson(R"({ "supported": true })", "", "sata", 5)), nullptr);
    FillImage();
    route.windowsRelease = 5;

    // The IDE pass-through takes no data out: SET PASSWORD is refused before it is sent.
    EXPECT_EQ(Erase(), 33);

    // IDENTIFY and SMART bring data in and still work. Since no password was set, there is nothing
    // to restore, and the list ends there.
    EXPECT_EQ(Commands(), (std::vector<std::uint8_t>{0xEC, 0xB0}));
    EXPECT_FALSE(ImageIsZero());
    EXPECT_EQ(SecurityWord() & 0x0006, 0);
}

}  // namespace
