// The vendor queries: the state values and their lines, the tag check, the hardware-model page
// with its platform codes and pairs, the firmware version text, and the by-path forms, against a
// scripted drive.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "platform/platform.h"
#include "tests/support/comma_locale.h"
#include "tests/support/fake_backend.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/vendor_drive.h"

namespace {

using testsupport::HardwarePage;
using testsupport::StateReply;
using testsupport::VendorDrive;

// As a colour number, red has its 255 in the low byte, so a check against 0xFF0000 would not mean
// the same thing.
constexpr int kRed = 255;
constexpr int kWhite = 0xFFFFFF;
constexpr const char* kMissingPath = "\\\\.\\PhysicalDrive9";

// The three queries that share one reply layout and can therefore be run through the same tables
// and loops.
enum class State { Temperature, LinkSpeed, ReservedSpace };

// Gives the second byte of the command block, which follows 0x0D and tells the drive which state
// is wanted. The scripted reply is registered under the same pair, so a query that sends the wrong
// selector would not meet its reply.
std::uint8_t SelectorOf(State state) {
    switch (state) {
        case State::Temperature:
            return 0x50;
        case State::LinkSpeed:
            return 0x51;
        case State::ReservedSpace:
            return 0x53;
    }
    // Not reached for the three enumerators; it gives the function a value on the path after the
    // switch.
    return 0;
}

std::vector<std::string> Texts(const ReplyLog& reply) {
    std::vector<std::string> texts;
    for (const auto& line : reply) texts.push_back(line.text);
    return texts;
}

class VendorQueryTest : public testsupport::VendorDriveFixture {
  protected:
    // Target is either the open handle or a path string, so one helper reaches both overload sets.
    // The log and route come from the fixture, and the value is passed by reference so that a test
    // can see whether a failing query wrote to it.
    template <typename Target>
    std::uint8_t Read(State state, const Target& target, std::uint32_t& value) {
        switch (state) {
            case State::Temperature:
                return device.ReadTemperture(target, reply, value, route);
            case State::LinkSpeed:
                return device.ReadSataSpeed(target, reply, value, route);
            case State::ReservedSpace:
                return device.GetAvailableReservedSpace(target, reply, value, route);
        }
        // Not reached for the three enumerators. The value differs from the 0 and 1 that the state
        // tests expect, so it could not pass for either.
        return 0xFF;
    }

    // Scripts the page as the answer to block 0x21, 0x00 and runs the by-handle query at once. The
    // decoded results are left in the members of device, which is where the tests look for them.
    std::uint8_t ReadPage(const std::vector<std::uint8_t>& page) {
        drive.SetReply(0x21, 0x00, page);
        return device.GetHardwareModel(handle, reply, route);
    }

    // Reads the fake backend's counter as nanoseconds. The tests use differences of this clock, so
    // they can check how long the retries waited.
    double SecondsOnClock() const { return static_cast<double>(fake->Counter()) / 1e9; }
};

// ---------------------------------------------------------------------------------------------
// State queries

struct StateCase {
    const char* name;
    State state;
    std::uint32_t value;
    // Compared character for character, so the spelling here has to match the text the query
    // writes, and the two must be changed together.
    const char* line;
};

class StateLineTest : public VendorQueryTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateLineTest, ValueComesBackWithItsWhiteLine) {
    const StateCase& c = GetParam();
    drive.SetReply(0x0D, SelectorOf(c.state), StateReply(c.value));
    // A start value that no row uses, so a query that never writes its output cannot pass by
    // chance.
    std::uint32_t value = 12345;

    ASSERT_EQ(Read(c.state, handle, value), 1);

    EXPECT_EQ(value, c.value);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].text, c.line);
    EXPECT_EQ(reply[0].colour, kWhite);
    const auto commands = drive.Commands();
    // One query takes two commands: the first carries the 512-byte command block out, the second
    // fetches the answer.
    ASSERT_EQ(commands.size(), 2u);
    // The whole block is compared, not just the first two bytes, so stray data in the remaining
    // 510 bytes would fail the test.
    std::vector<std::uint8_t> block(512, 0);
    block[0] = 0x0D;
    block[1] = SelectorOf(c.state);
    EXPECT_EQ(commands[0].block, block);
}

// The rows cover the edges of each decision. 0x1FF has the low byte FF yet is not "High", so all
// of the value counts and not its low byte alone. 4294967295 is the largest 32-bit value and would
// print as -1 if it were formatted as signed. The last argument names each test after its row;
// googletest needs these names unique and made of letters, digits and underscores, hence 1_5G.
INSTANTIATE_TEST_SUITE_P(
    Table, StateLineTest,
    ::testing::Values(
        StateCase{"TemperatureZeroIsLow", State::Temperature, 0, "Low Temperture"},
        StateCase{"TemperatureFFIsHigh", State::Temperature, 0xFF, "High Temperture"},
        StateCase{"TemperatureOneIsUnknown", State::Temperature, 1, "Unkonwn Temperture"},
        StateCase{"Temperature1FFIsUnknown", State::Temperature, 0x1FF, "Unkonwn Temperture"},
        StateCase{"LinkOneIs1_5G", State::LinkSpeed, 1, "SATA Link Speed : 1.5G"},
        StateCase{"LinkTwoIs3G", State::LinkSpeed, 2, "SATA Link Speed : 3G"},
        StateCase{"LinkThreeIs6G", State::LinkSpeed, 3, "SATA Link Speed : 6G"},
        StateCase{"LinkZeroIsUnknown", State::LinkSpeed, 0, "SATA Link Speed : Unknown"},
        StateCase{"LinkFourIsUnknown", State::LinkSpeed, 4, "SATA Link Speed : Unknown"},
        StateCase{"ReservedZero", State::ReservedSpace, 0, "Available Reserved Space : 0 %"},
        StateCase{"ReservedEightySeven", State::ReservedSpace, 87,
                  "Available Reserved Space : 87 %"},
        StateCase{"ReservedLargest", State::ReservedSpace, 4294967295u,
                  "Available Reserved Space : 4294967295 %"}),
    [](const auto& info) { return std::string(info.param.name); });

// The value is stored before the tag decides the result, so a return of 0 does not mean that the
// output is untouched. Callers have to look at the return code before they use the value.
TEST_F(VendorQueryTest, WrongTagGivesZeroAfterHandingOverTheValue) {
    for (State state : {State::Temperature, State::LinkSpeed, State::ReservedSpace}) {
        // The second argument replaces the reply's normal tag. The four bytes of the value all
        // differ, so a mistake in byte order would show up.
        drive.SetReply(0x0D, SelectorOf(state), StateReply(0x01020304, "ORDY"));
        std::uint32_t value = 0;
        EXPECT_EQ(Read(state, handle, value), 0);
        EXPECT_EQ(value, 0x01020304u);
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_EQ(reply[0].text, "Command Header Error !");
        EXPECT_EQ(reply[0].colour, kRed);
        // Empties the log between rounds so that the size check of the next state counts that
        // state's line alone.
        reply.clear();
    }
}

TEST_F(VendorQueryTest, FailedExchangeIsReturnedUnchangedWithTheDispatcherLines) {
    // Features 0xFD marks the second command, so the command block is accepted and the failure
    // comes while the answer is fetched.
    drive.SetAbort([](const VendorDrive::Command& c) { return c.features == 0xFD; });
    std::uint32_t value = 77;
    EXPECT_EQ(Read(State::LinkSpeed, handle, value), kAtaDirectAtaCommandFailed);
    // Unlike the wrong-tag case, no answer arrived here, so the caller's number must survive.
    EXPECT_EQ(value, 77u);
    // The dispatcher's register lines of both commands stay; no line of the query's own.
    const std::vector<std::string> expected = {
        "Out : CMD=0xff,  FR=0xfc, SC=0x01, SN=0x00, CL=0x00, CH=0x00, DEV=0x40",
        " In : STS=0x50, ERR=0x00, SC=0x01, SN=0x00, CL=0x00, CH=0x00, DEV=0x40",
        "Out : CMD=0xff,  FR=0xfd, SC=0x01, SN=0x00, CL=0x00, CH=0x00, DEV=0x40",
        " In : STS=0x51, ERR=0x04, SC=0x01, SN=0x00, CL=0x00, CH=0x00, DEV=0x40",
    };
    // The last line shows the failure: status 0x51 is the 0x50 of the good command with the ATA
    // error bit 0x01 set, and error 0x04 is the ATA abort bit.
    EXPECT_EQ(Texts(reply), expected);
}

// The by-path form opens the drive itself, so it must also give it back. The count of live devices
// is taken before the call and compared afterwards, which would reveal a handle left open.
TEST_F(VendorQueryTest, StateQueryByPathReplacesEarlierLinesAndClosesTheDrive) {
    drive.SetReply(0x0D, 0x53, StateReply(93));
    const std::string path = kPath;
    const int liveBefore = fake->LiveDevices();
    reply.push_back({"earlier line", kWhite});
    std::uint32_t value = 0;

    ASSERT_EQ(Read(State::ReservedSpace, path, value), 1);

    EXPECT_EQ(value, 93u);
    EXPECT_EQ(Texts(reply), std::vector<std::string>{"Available Reserved Space : 93 %"});
    EXPECT_EQ(fake->LiveDevices(), liveBefore);
}

TEST_F(VendorQueryTest, StateQueryByPathGivesOpenDeviceFailedAfterFourAttempts) {
    const double before = SecondsOnClock();
    std::uint32_t value = 5;
    EXPECT_EQ(Read(State::Temperature, std::string(kMissingPath), value), kOpenDeviceFailed);
    EXPECT_EQ(value, 5u);
    // Four attempts have three waits between them, and 30 seconds in total makes 10 seconds for
    // each wait.
    EXPECT_NEAR(SecondsOnClock() - before, 30.0, 0.01);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back().text, std::string("Device Path : ") + kMissingPath);
    // The open never succeeded, so nothing may have been sent to the scripted drive.
    EXPECT_TRUE(drive.Commands().empty());
}

// ---------------------------------------------------------------------------------------------
// Hardware-model page: platform codes

struct PlatformCase {
    const char* name;
    const char* model;
    const char* version;  // written into the version cell; "" leaves it empty
    std::uint8_t result;
    int platformCode;
    const char* modelText;
    const char* versionText;
    double versionNumber;
};

class PlatformCodeTest : public VendorQueryTest,
                         public ::testing::WithParamInterface<PlatformCase> {};

TEST_P(PlatformCodeTest, ModelAndVersionGiveThePlatform) {
    const PlatformCase& c = GetParam();
    // Put there so that the empty log at the end proves the query clears old lines even in its
    // by-handle form.
    reply.push_back({"earlier line", kWhite});

    EXPECT_EQ(ReadPage(HardwarePage(c.model, c.version)), c.result);

    EXPECT_EQ(device.hardwarePlatformCode, c.platformCode);
    EXPECT_EQ(device.hardwareModelText, c.modelText);
    EXPECT_EQ(device.hardwareVersionText, c.versionText);
    // The numbers in the table, such as 2.0 and 3.0, have exact binary forms, so comparing for
    // equality within rounding is enough.
    EXPECT_DOUBLE_EQ(device.hardwareVersionNumber, c.versionNumber);
    EXPECT_TRUE(reply.empty());
}

// For ORLANDY the version text decides, not its number: "2.0" gives 22, while "2.00" has the same
// number 2.0 and gives 23. The model word may stand anywhere in the cell and in either case, and
// ORLANDY is preferred when both words occur. An empty version cell reads as "0", but an
// unreadable one leaves the text empty; the number is 0 in both. For an unknown model the version
// stays empty even though the page held "2.0".
INSTANTIATE_TEST_SUITE_P(
    Table, PlatformCodeTest,
    ::testing::Values(
        PlatformCase{"Orlandy20Is22", "ORLANDY", "2.0", 2, 22, "ORLANDY", "2.0", 2.0},
        PlatformCase{"OrlandyBetweenLettersCounts", "XORLANDYX", "2.0", 2, 22, "XORLANDYX", "2.0",
                     2.0},
        PlatformCase{"OrlandyIgnoresCase", "Korvane orlandy", "2.0", 2, 22, "Korvane orlandy",
                     "2.0", 2.0},
        PlatformCase{"OrlandyWinsOverKelto", "KELTO ORLANDY", "2.0", 2, 22, "KELTO ORLANDY", "2.0",
                     2.0},
        PlatformCase{"Orlandy200Is23", "ORLANDY", "2.00", 2, 23, "ORLANDY", "2.00", 2.0},
        PlatformCase{"Orlandy30Is23", "ORLANDY", "3.0", 2, 23, "ORLANDY", "3.0", 3.0},
        PlatformCase{"Orlandy10Is23", "ORLANDY", "1.0", 2, 23, "ORLANDY", "1.0", 1.0},
        PlatformCase{"OrlandyEmptyVersionIs23", "ORLANDY", "", 2, 23, "ORLANDY", "0", 0.0},
        PlatformCase{"OrlandyUnreadableVersionIs23", "ORLANDY", "V2.0", 2, 23, "ORLANDY", "", 0.0},
        PlatformCase{"OrlandyBlanksAroundAreTrimmed", " ORLANDY\t", " 2.0 ", 2, 22, "ORLANDY",
                     "2.0", 2.0},
        PlatformCase{"SixteenCharacterModelStaysInItsCell", "ORLANDY-ABCDEFGH", "2.0", 2, 22,
                     "ORLANDY-ABCDEFGH", "2.0", 2.0},
        PlatformCase{"KeltoIs31", "KELTO", "2.0", 3, 31, "KELTO", "2.0", 2.0},
        PlatformCase{"KeltoEmptyVersionIs31", "kelto-b", "", 3, 31, "kelto-b", "0", 0.0},
        PlatformCase{"KeltoUnreadableVersionIs31", "KELTO", "x", 3, 31, "KELTO", "", 0.0},
        PlatformCase{"OtherModelFails", "PHOENIX", "2.0", 178, -1, "PHOENIX", "", 0.0},
        PlatformCase{"EmptyModelFails", "", "2.0", 178, -1, "", "", 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VendorQueryTest, HardwareModelAsksWithCommandBlock21) {
    ASSERT_EQ(ReadPage(HardwarePage("ORLANDY", "2.0")), 2);
    const auto commands = drive.Commands();
    ASSERT_EQ(commands.size(), 2u);
    std::vector<std::uint8_t> block(512, 0);
    // This query sets the first byte only; the selector byte stays 0, unlike in the state queries.
    block[0] = 0x21;
    EXPECT_EQ(commands[0].block, block);
    const std::vector<std::uint8_t> page = HardwarePage("ORLANDY", "2.0");
    // The raw page is kept in the device next to the decoded values, and its first 300 bytes must
    // equal what the drive sent.
    EXPECT_EQ(std::vector<std::uint8_t>(device.hardwareModelPage, device.hardwareModelPage + 300),
              std::vector<std::uint8_t>(page.begin(), page.begin() + 300));
}

// Here the register lines of the failed command are dropped, whereas the state queries keep
// theirs. A caller learns of the failure from the code 178 and from the platform code -1.
TEST_F(VendorQueryTest, HardwareModelOfADriveThatAbortsIs178WithAnEmptyLog) {
    drive.SetAbort([](const VendorDrive::Command&) { return true; });
    reply.push_back({"earlier line", kWhite});
    EXPECT_EQ(device.GetHardwareModel(handle, reply, route), kGetHardwareModelFailed);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(device.hardwarePlatformCode, -1);
}

// The results live in members that outlast a call. They have to be reset before the exchange,
// because a failing query never reaches the decoding; otherwise the 2.0 and 0.5 of the first page
// would look like results of the second query.
TEST_F(VendorQueryTest, NewQueryForgetsTheVersionAndPairValuesOfTheLastPage) {
    ASSERT_EQ(ReadPage(HardwarePage("ORLANDY", "2.0", {{"AGING", "0.5"}})), 2);
    drive.SetAbort([](const VendorDrive::Command&) { return true; });
    EXPECT_EQ(device.GetHardwareModel(handle, reply, route), kGetHardwareModelFailed);
    EXPECT_EQ(device.hardwareVersionText, "");
    EXPECT_EQ(device.hardwareVersionNumber, 0.0);
    EXPECT_EQ(device.hardwarePairs[0].valueText, "");
    EXPECT_EQ(device.hardwarePairs[0].number, 0.0);
}

TEST_F(VendorQueryTest, HardwareModelByPathOfAMissingDriveIs178AfterThreeWaits) {
    const double before = SecondsOnClock();
    EXPECT_EQ(device.GetHardwareModel(std::string(kMissingPath), reply, route),
              kGetHardwareModelFailed);
    // The same three waits of 10 seconds as for the state queries by path, although the return
    // code is the hardware-model one and not the code for a failed open.
    EXPECT_NEAR(SecondsOnClock() - before, 30.0, 0.01);
    // The opener's lines stay: four failed attempts, the retry count and the path.
    ASSERT_EQ(reply.size(), 6u);
    EXPECT_EQ(reply[4].text, "CreateFile Retry Count : 3");
    EXPECT_EQ(reply[5].text, std::string("Device Path : ") + kMissingPath);
}

// ---------------------------------------------------------------------------------------------
// Hardware-model page: pairs

TEST_F(VendorQueryTest, PairsAreTakenWhenTheirKeyContainsTheKeyWord) {
    ASSERT_EQ(ReadPage(HardwarePage("ORLANDY", "2.0",
                                    {{"AGING", "0.5"},
                                     {"SUBTRACKSIZE", " 12 "},
                                     {"BLOCK", "7"},
                                     {"1st ectablesize", ""},
                                     {"1ST VACTABLESIZE", "x9"},
                                     {"USEBLOCKPAIRNO", "5"}})),
              2);

    struct Expected {
        const char* key;
        const char* valueText;
        double number;
    };
    // Row 2 shows both rules at once: SUBTRACKSIZE is accepted because it contains SUBTRACK, and "
    // 12 " loses its blanks before it is read as 12.
    const Expected expected[6] = {
        {"AGING", "0.5", 0.5},
        {"SUBTRACKSIZE", "12", 12},
        {"BLOCK", "", 0},             // no BLOCKNO in the key
        {"1st ectablesize", "0", 0},  // an empty value cell reads "0"
        {"1ST VACTABLESIZE", "", 0},  // not a whole number
        {"USEBLOCKPAIRNO", "", 0},    // the value of pair 6 is not taken
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(device.hardwarePairs[i].keyText, expected[i].key);
        EXPECT_EQ(device.hardwarePairs[i].valueText, expected[i].valueText);
        EXPECT_DOUBLE_EQ(device.hardwarePairs[i].number, expected[i].number);
    }
}

// Runs the hardware-model query by path and copies its members into the caller's record. The
// return code is 1 for success, not the 3 that GetHardwareModel itself gives for a KELTO page.
TEST_F(VendorQueryTest, SsdHardwareInfoCopiesThePageAndFallsBackToBlockNo) {
    drive.SetReply(0x21, 0x00,
                   HardwarePage("KELTO-2", "3.5",
                                {{"AGING", "-1.25"},
                                 {"SUBTRACK", "64"},
                                 {"BLOCKNO", "4096"},
                                 {"1ST ECTABLESIZE", "+32"},
                                 {"1ST VACTABLESIZE", "-8"},
                                 {"USEBLOCKPAIRNO", "2048"}}));
    _SSD_HARDWARE_INFO info;
    ASSERT_EQ(device.GetSsdHardwareInfo(kPath, reply, info, route), 1);

    EXPECT_EQ(info.hardwareModel, "KELTO-2");
    EXPECT_DOUBLE_EQ(info.hardwareVersion, 3.5);
    EXPECT_EQ(info.platformCode, 31);
    EXPECT_EQ(info.agingKey, "AGING");
    EXPECT_DOUBLE_EQ(info.agingValue, -1.25);
    EXPECT_EQ(info.subtrackKey, "SUBTRACK");
    EXPECT_EQ(info.subtrackValue, 64);
    EXPECT_EQ(info.blockNoKey, "BLOCKNO");
    EXPECT_EQ(info.blockNoValue, 4096);
    EXPECT_EQ(info.ecTableSizeKey, "1ST ECTABLESIZE");
    // A leading plus sign is accepted, so "+32" reads as 32; the "-8" below keeps its sign.
    EXPECT_EQ(info.ecTableSizeValue, 32);
    EXPECT_EQ(info.vacTableSizeKey, "1ST VACTABLESIZE");
    EXPECT_EQ(info.vacTableSizeValue, -8);
    EXPECT_EQ(info.useBlockPairKey, "USEBLOCKPAIRNO");
    // The page says 2048 for this pair, but that value is not taken, and the block number 4096
    // from the third pair is handed over in its place.
    EXPECT_EQ(info.useBlockPairValue, 4096);
    EXPECT_TRUE(reply.empty());
}

// The record is filled only after the platform is known. The three marks set beforehand must
// survive, so a caller may keep using an older record after a failure.
TEST_F(VendorQueryTest, SsdHardwareInfoOfAnotherPlatformLeavesTheRecordAlone) {
    drive.SetReply(0x21, 0x00, HardwarePage("PHOENIX", "2.0", {{"AGING", "0.5"}}));
    _SSD_HARDWARE_INFO info;
    info.hardwareModel = "kept";
    info.platformCode = 99;
    info.agingValue = 7;
    EXPECT_EQ(device.GetSsdHardwareInfo(kPath, reply, info, route), kGetHardwareModelFailed);
    EXPECT_EQ(info.hardwareModel, "kept");
    EXPECT_EQ(info.platformCode, 99);
    EXPECT_EQ(info.agingValue, 7);
}

// Drive data is written with a point; a user whose decimal separator is a comma must get the
// same platform and values.
class CommaLocaleTest : public VendorQueryTest {
  protected:
    // The 0.5 is the telling value: a reader that expects a comma could stop at the point and give
    // 0, whereas "2.0" cut short in the same way would still give 2. The checks are all non-fatal,
    // so control returns to the caller, which must put the locale back.
    void ExpectPointNumbersRead() {
        EXPECT_EQ(ReadPage(HardwarePage("ORLANDY", "2.0", {{"AGING", "0.5"}})), 2);
        EXPECT_EQ(device.hardwarePlatformCode, 22);
        EXPECT_EQ(device.hardwareVersionText, "2.0");
        EXPECT_DOUBLE_EQ(device.hardwareVersionNumber, 2.0);
        EXPECT_EQ(device.hardwarePairs[0].valueText, "0.5");
        EXPECT_DOUBLE_EQ(device.hardwarePairs[0].number, 0.5);
    }
};

// Changes the C++ global locale, which newly made streams pick up. A locale built from a custom
// facet has no name, so the C library's locale stays as it was; the next test covers that one.
TEST_F(CommaLocaleTest, GlobalLocaleWithADecimalCommaStillReadsThePointNumbers) {
    struct CommaPoint : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // The locale takes ownership of the facet and deletes it, so the bare new needs no matching
    // delete.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
    ExpectPointNumbersRead();
    // The global locale belongs to the whole process, so leaving the comma in place would affect
    // later tests.
    std::locale::global(previous);
}

// Changes the C library's locale, which functions such as strtod follow. It needs a real locale
// installed on the machine, so one is looked up first.
TEST_F(CommaLocaleTest, SystemLocaleWithADecimalCommaStillReadsThePointNumbers) {
    const std::string name = testsupport::FindCommaDecimalLocale();
    TARVOLIN_NEED_COMMA_LOCALE(name);
    // Passing a null pointer only asks for the current name. The result is copied because a later
    // setlocale call may overwrite the string it points to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, name.c_str());
    ExpectPointNumbersRead();
    std::setlocale(LC_ALL, previous.c_str());
}

// ---------------------------------------------------------------------------------------------
// Firmware version text

struct VersionCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* text;
};

class VersionTextTest : public VendorQueryTest,
                        public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTextTest, VersionTextEndsAtTheFirstZeroOrHighByte) {
    const VersionCase& c = GetParam();
    // Fills the buffer with the letter A first. The text then has to end because of the row's own
    // bytes or the limit of eight, not because zeros happen to follow: in the row W1X00100,
    // reading on would add more letters.
    std::memset(device.dataInBuffer, 0x41, 16);
    std::memcpy(device.dataInBuffer, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(device.GetVuFirmwareVersion(), c.text);
    EXPECT_EQ(device.vuVersionText, c.text);
}

// A byte of 0x80 or above ends the text just as a zero does, so 0x41, 0x42, 0x81 gives "AB" and
// the letters behind it are lost. Nine digits give only the first eight.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionTextTest,
    ::testing::Values(
        VersionCase{"HighByteEndsTheText", {0x41, 0x42, 0x81, 0x43, 0x44, 0, 0, 0}, "AB"},
        VersionCase{"EightCharacters", {'W', '1', 'X', '0', '0', '1', '0', '0'}, "W1X00100"},
        VersionCase{
            "NeverMoreThanEight", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, "12345678"},
        VersionCase{"ZeroFirstByteIsEmpty", {0x00, 0x41, 0x42}, ""},
        VersionCase{"HighFirstByteIsEmpty", {0xFF, 0x41, 0x42}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Reading the version changes the buffer. The clearing does not stop where the text ends: 0x81 at
// index 2 already ends it, yet 0xC4 at index 4 and 0xFF at index 7 become 0 too. The 0x90 at index
// 8 lies beyond the eight version bytes and stays.
TEST_F(VendorQueryTest, VersionTextZeroesTheHighBytesInPlace) {
    const std::uint8_t bytes[] = {0x41, 0x42, 0x81, 0x43, 0xC4, 0x45, 0x46, 0xFF, 0x90};
    std::memcpy(device.dataInBuffer, bytes, sizeof bytes);
    device.GetVuFirmwareVersion();
    const std::vector<std::uint8_t> expected = {0x41, 0x42, 0x00, 0x43, 0x00,
                                                0x45, 0x46, 0x00, 0x90};
    EXPECT_EQ(std::vector<std::uint8_t>(device.dataInBuffer, device.dataInBuffer + 9), expected);
}

TEST_F(VendorQueryTest, FirmwareVersionIsReadWithCommandBlock0A07) {
    drive.SetReply(0x0A, 0x07, testsupport::Block().Text(0, "W1X01100"));
    route.timeoutSeconds = 10;
    std::string version = "old";
    ASSERT_EQ(device.ReadVuFirmwareVersion(kPath, reply, version, route), 1);
    EXPECT_EQ(version, "W1X01100");
    EXPECT_TRUE(reply.empty());
    const auto commands = drive.Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].block[0], 0x0A);
    EXPECT_EQ(commands[0].block[1], 0x07);
}

// On failure the caller's old text is emptied, which differs from the state queries, where the old
// number is kept. The log also depends on the cause: a failed command leaves its lines, a failed
// open leaves none.
TEST_F(VendorQueryTest, FirmwareVersionOfAFailingDriveIsEmpty) {
    drive.SetAbort([](const VendorDrive::Command& c) { return c.features == 0xFD; });
    std::string version = "old";
    EXPECT_EQ(device.ReadVuFirmwareVersion(kPath, reply, version, route),
              kAtaDirectAtaCommandFailed);
    EXPECT_EQ(version, "");
    EXPECT_FALSE(reply.empty());

    version = "old";
    reply.clear();
    EXPECT_EQ(device.ReadVuFirmwareVersion(kMissingPath, reply, version, route), kOpenDeviceFailed);
    EXPECT_EQ(version, "");
    EXPECT_TRUE(reply.empty());
}

// ---------------------------------------------------------------------------------------------
// Against the simulated drive

class SimulatedVendorQueryTest : public testsupport::SimMachineFixture {
  protected:
    // The route a discovered disk of the machine gets.
    DriveRoute RouteTo(int number, const char* bus) {
        record.devicePath = "\\\\.\\PhysicalDrive" + std::to_string(number);
        record.windowsRelease = 13;
        record.busText = bus;
        return MakeDriveRoute(record, 60, false);
    }

    // A machine of one SATA drive whose vendor section is `vendor` (a JSON object's members).
    platform::sim::SimMachine* UseDriveWith(const std::string& drive) {
        // The text is spliced in between the braces of the drive object, so it must be a list of
        // members without outer braces. The closing part then ends the drive, the disk, the list
        // and the machine, in that order.
        return UseMachineText(R"({"os": {"windowsRelease": 13}, "disks": [{"number": 0,
            "bus": "sata", "drive": {)" +
                              drive + "}}]}");
    }

    _HARD_DRIVE record;
    ReplyLog reply;
};

TEST_F(SimulatedVendorQueryTest, KorvaneDriveHandsOverItsHardwareModelPage) {
    ASSERT_NE(UseMachine("korvane_full"), nullptr);
    DiskDevice device("");
    const DriveRoute route = RouteTo(0, "SATA");
    _SSD_HARDWARE_INFO info;
    ASSERT_EQ(device.GetSsdHardwareInfo(route.devicePath, reply, info, route), 1);

    EXPECT_EQ(info.hardwareModel, "KV-ORLANDY-S3");
    EXPECT_DOUBLE_EQ(info.hardwareVersion, 2.0);
    // Follows from the two values above: the model contains ORLANDY and the version text is "2.0".
    EXPECT_EQ(info.platformCode, 22);
    EXPECT_EQ(info.agingKey, "AGING");
    EXPECT_DOUBLE_EQ(info.agingValue, 0.5);
    EXPECT_EQ(info.subtrackValue, 16);
    EXPECT_EQ(info.blockNoValue, 2048);
    EXPECT_EQ(info.ecTableSizeValue, 64);
    EXPECT_EQ(info.vacTableSizeValue, 128);
    EXPECT_EQ(info.useBlockPairKey, "USEBLOCKPAIRNO");
    // Equal to the block number above, in line with the fallback for this pair.
    EXPECT_EQ(info.useBlockPairValue, 2048);
    EXPECT_TRUE(reply.empty());
}

// Four queries share one device and one log. Each by-path call has to replace the lines of the one
// before, or the exact comparisons from the second query on would fail.
TEST_F(SimulatedVendorQueryTest, KorvaneDriveReportsTemperatureLinkSpeedReservedSpaceAndFirmware) {
    ASSERT_NE(UseMachine("korvane_full"), nullptr);
    DiskDevice device("");
    const DriveRoute route = RouteTo(0, "SATA");
    // The first query is expected to give 0, so the start value must be something else to show
    // that it was written.
    std::uint32_t value = 99;

    ASSERT_EQ(device.ReadTemperture(route.devicePath, reply, value, route), 1);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(Texts(reply), std::vector<std::string>{"Low Temperture"});

    ASSERT_EQ(device.ReadSataSpeed(route.devicePath, reply, value, route), 1);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(Texts(reply), std::vector<std::string>{"SATA Link Speed : 6G"});

    ASSERT_EQ(device.GetAvailableReservedSpace(route.devicePath, reply, value, route), 1);
    EXPECT_EQ(value, 97u);
    EXPECT_EQ(Texts(reply), std::vector<std::string>{"Available Reserved Space : 97 %"});

    std::string version;
    ASSERT_EQ(device.ReadVuFirmwareVersion(route.devicePath, reply, version, route), 1);
    EXPECT_EQ(version, "W1X01100");
    EXPECT_TRUE(reply.empty());
}

// One row of the simulated platform table, limited to the return code and platform code, since the
// reading of the cells is covered by the scripted pages.
struct SimPlatformCase {
    const char* name;
    const char* model;
    const char* version;
    std::uint8_t result;
    int platformCode;
};

class SimulatedPlatformTest : public SimulatedVendorQueryTest,
                              public ::testing::WithParamInterface<SimPlatformCase> {};

TEST_P(SimulatedPlatformTest, HardwareModelOfTheDriveGivesItsPlatform) {
    const SimPlatformCase& c = GetParam();
    // Model and version are pasted into the JSON unescaped, so a row must not contain quotes or
    // backslashes.
    ASSERT_NE(UseDriveWith(std::string(R"("vendor": {"hardwareModel": {"model": ")") + c.model +
                           R"(", "version": ")" + c.version + R"("}})"),
              nullptr);
    DiskDevice device("");
    const DriveRoute route = RouteTo(0, "SATA");
    EXPECT_EQ(device.GetHardwareModel(route.devicePath, reply, route), c.result);
    EXPECT_EQ(device.hardwarePlatformCode, c.platformCode);
    EXPECT_TRUE(reply.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, SimulatedPlatformTest,
                         ::testing::Values(SimPlatformCase{"Orlandy20", "KV-ORLANDY", "2.0", 2, 22},
                                           SimPlatformCase{"Orlandy30", "KV-ORLANDY", "3.0", 2, 23},
                                           SimPlatformCase{"Kelto10", "KELTO-B2", "1.0", 3, 31},
                                           SimPlatformCase{"Unknown", "PHOENIX", "2.0", 178, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The fault is bound to selector 0x51, the link-speed query, and spoils only the tag. The
// configured speed 2 therefore still reaches the caller beside the return code 0.
TEST_F(SimulatedVendorQueryTest, WrongTagFromTheDriveGivesZeroWithTheValue) {
    ASSERT_NE(UseMachineText(R"({"os": {"windowsRelease": 13}, "disks": [{"number": 0,
        "bus": "sata", "drive": {"vendor": {"linkSpeed": 2}},
        "faults": [{"type": "wrongTag", "selector": "0x51"}]}]})"),
              nullptr);
    DiskDevice device("");
    const DriveRoute route = RouteTo(0, "SATA");
    std::uint32_t value = 0;
    EXPECT_EQ(device.ReadSataSpeed(route.devicePath, reply, value, route), 0);
    EXPECT_EQ(value, 2u);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].text, "Command Header Error !");
    EXPECT_EQ(reply[0].colour, kRed);
}

// Disk 1 is reached through a USB bridge, where the ATA command travels inside a SCSI command. The
// query's result and line are the same as over SATA.
TEST_F(SimulatedVendorQueryTest, KorvaneDriveBehindAUsbBridgeAnswersThroughSat) {
    ASSERT_NE(UseMachine("mixed"), nullptr);
    DiskDevice device("");
    const DriveRoute route = RouteTo(1, "USB");
    std::uint32_t value = 0;
    ASSERT_EQ(device.ReadSataSpeed(route.devicePath, reply, value, route), 1);
    EXPECT_EQ(Texts(reply), std::vector<std::string>{"SATA Link Speed : 6G"});

    std::vector<std::uint8_t> features;
    for (const auto& seen : Machine().Records(1))
        if (seen.satAta) features.push_back(seen.satAta->current[platform::kFeatures]);
    // The bridge must see the same two steps in the same order: 0xFC sends the command block, 0xFD
    // fetches the answer.
    EXPECT_EQ(features, (std::vector<std::uint8_t>{0xFC, 0xFD}));
}

// This drive refuses the very first command, so there are two register lines here, not the four
// seen when the second command fails.
TEST_F(SimulatedVendorQueryTest, OtherBrandAbortsTheVendorCommandWithTheLinesOfTheFailingCommand) {
    ASSERT_NE(UseDriveWith(R"("kind": "other")"), nullptr);
    DiskDevice device("");
    const DriveRoute route = RouteTo(0, "SATA");
    std::uint32_t value = 5;

    EXPECT_EQ(device.ReadTemperture(route.devicePath, reply, value, route),
              kAtaDirectAtaCommandFailed);
    EXPECT_EQ(value, 5u);
    const std::vector<std::string> expected = {
        "Out : CMD=0xff,  FR=0xfc, SC=0x01, SN=0x00, CL=0x00, CH=0x00, DEV=0x40",
        " In : STS=0x41, ERR=0x04, SC=0x01, SN=0x00, CL=0x00, CH=0x00, DEV=0x40",
    };
    EXPECT_EQ(Texts(reply), expected);

    // The drive saw the command block only.
    std::vector<std::uint8_t> features;
    for (const auto& seen : Machine().Records(0))
        if (seen.ata) features.push_back(seen.ata->current[platform::kFeatures]);
    // After the refusal the query must stop; asking for an answer with 0xFD would make no sense
    // without an accepted block.
    EXPECT_EQ(features, (std::vector<std::uint8_t>{0xFC}));

    // The log still holds the two register lines at this point, so finding it empty shows that the
    // hardware-model query clears it and adds none of its own.
    EXPECT_EQ(device.GetHardwareModel(route.devicePath, reply, route), kGetHardwareModelFailed);
    EXPECT_TRUE(reply.empty());
}

}  // namespace
