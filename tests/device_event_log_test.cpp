// The device event log: twelve CR LF lines per disk with their exact keys, the duplicate line,
// where the file lies, and how two programs that write it at once share it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "disklib/discovery/disk_enumerator.h"
#include "disklib/program_folders.h"
#include "platform/shared_log_file.h"
#include "tests/support/sim_fixture.h"

namespace {

namespace fs = std::filesystem;

// One disk with no drive settings of its own, so the simulator's default drive is what the tests
// see. They rely on it giving one listed drive, and so 12 log lines per scan.
const char* const kKorvaneMachine = R"({"os": {"windowsRelease": 11},
  "controllers": [ { "kind": "ahci", "id": "ahci", "uiNumber": 0 } ],
  "disks": [ { "number": 0, "controller": "ahci" } ],
  "volumes": [ { "letter": "C", "disk": 0 } ] })";

// Binary mode keeps CR LF as written. A file that can't be opened reads as an empty string, the
// same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's lines; every line must end in CR LF.
std::vector<std::string> CrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "a line without CR LF at byte " << at;
        // EXPECT_NE does not stop the function, so the break is needed: with end at npos, end + 2
        // would wrap to 1 and the loop would go back to the start of the text.
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        // A bare LF does not end a line here; "a\nb\r\n" comes out as the one line "a\nb" and
        // fails this check.
        EXPECT_EQ(lines.back().find('\n'), std::string::npos) << lines.back();
        // Steps over both end bytes. For "ab\r\ncd\r\n", at goes 0, 4, 8 and the loop stops at the
        // text's size with two lines.
        at = end + 2;
    }
    return lines;
}

class DeviceEventLogTest : public testsupport::SimMachineFixture {
  protected:
    // Must happen before a test constructs its DiskEnumerator, because the constructor already
    // opens the log in the program folder.
    void SetUp() override { SetProgramFolderOverride(Temp().Path()); }
    void TearDown() override {
        SetProgramFolderOverride("");
        SimMachineFixture::TearDown();
    }

    std::string LogPath() const { return Temp().Path() + "/Log/DevEventLog.log"; }
    std::vector<std::string> LogLines() const { return CrLfLines(ReadFile(LogPath())); }

    // Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
    // A failed scan therefore still returns its drives, and callers check the count before
    // indexing.
    static std::vector<_HARD_DRIVE> Scan(DiskEnumerator& enumerator) {
        enumerator.DisableFirmwareFilter();
        std::vector<_HARD_DRIVE> drives;
        EXPECT_TRUE(enumerator.Scan(drives));
        return drives;
    }
};

TEST_F(DeviceEventLogTest, EveryDiskWritesItsTwelveLinesWithTheirKeys) {
    ASSERT_NE(UseMachineText(kKorvaneMachine), nullptr);
    DiskEnumerator enumerator;
    const std::vector<_HARD_DRIVE> drives = Scan(enumerator);
    ASSERT_EQ(drives.size(), 1u);
    const _HARD_DRIVE& drive = drives[0];
    // Model, serial number and path come from the scan's result, so the log has to agree with the
    // drive structure; the other values are fixed text. Comparing whole vectors also pins the
    // order and number of lines.
    const std::vector<std::string> expected = {
        "IDF_ModelName :" + drive.modelNumber,
        "IDF_SerialNumber :" + drive.serialNumber,
        "IDF_PID :SSD 1GB",
        "IDF_VID :KORVANE",
        "IDF_FW :W1X00100",
        "IDF_FWV :",
        "VU_FW :W1X00100",
        "Device_Path :" + drive.devicePath,
        "Monitor_Title :0-0-0-0 : KORVANE SSD 1GB - W1X00100 [SATA]",
        "EEPROM_DriveSerialNumber :KV0000SIM0000001",
        "EEPROM_PcbaNumber :PCBA-KV0000SIM0000001",
        "EEPROM_WorldWideNamer :5002538100000001",
    };
    EXPECT_EQ(LogLines(), expected);
    // rfind with position 0 can match at index 0 alone, which makes it a starts-with test. These
    // two checks tie down the values that the expected lines borrowed from the drive.
    EXPECT_EQ(drive.modelNumber.rfind("KORVANE SSD 1GB", 0), 0u);
    EXPECT_EQ(drive.devicePath.rfind("\\\\?\\IDE#DISKKORVANE_SSD_1GB", 0), 0u);
}

TEST_F(DeviceEventLogTest, ADriveThatWasNotIdentifiedLogsNaAndEmptyEepromValues) {
    ASSERT_NE(UseMachineText(R"({"os": {"windowsRelease": 11},
      "disks": [ { "drive": { "kind": "other", "model": "ACME HDD" },
                   "faults": [ { "type": "ataError", "command": "0xEC" } ] } ],
      "volumes": [ { "letter": "C", "disk": 0 } ] })"),
              nullptr);
    DiskEnumerator enumerator;
    const std::vector<_HARD_DRIVE> drives = Scan(enumerator);
    ASSERT_EQ(drives.size(), 1u);
    // With command 0xEC failing, the IDF and VU values become NA while the EEPROM values stay
    // blank. The title still shows a model and firmware, so it does not depend on the IDF values.
    const std::vector<std::string> expected = {
        "IDF_ModelName :NA",
        "IDF_SerialNumber :NA",
        "IDF_PID :NA",
        "IDF_VID :NA",
        "IDF_FW :NA",
        "IDF_FWV :NA",
        "VU_FW :NA",
        "Device_Path :" + drives[0].devicePath,
        "Monitor_Title :0-0-0-0 : ACME HDD ATA Device - 2B6QCXP7 [SATA]",
        "EEPROM_DriveSerialNumber :",
        "EEPROM_PcbaNumber :",
        "EEPROM_WorldWideNamer :",
    };
    EXPECT_EQ(LogLines(), expected);
}

TEST_F(DeviceEventLogTest, ADuplicatePathWritesOnlyTheProbesTimeAndThePath) {
    // Both nodes carry the same instance id and so get the same device path. The scan lists one
    // drive, and the second node adds a single line: 12 + 1 = 13.
    platform::sim::SimMachine* machine = UseMachineText(R"({"os": {"windowsRelease": 11},
      "disks": [
        { "drive": { "kind": "other" }, "node": { "instanceId": "IDE\\DISKTWIN\\5&1&0&0.0.0" } },
        { "drive": { "kind": "other" }, "node": { "instanceId": "IDE\\DISKTWIN\\5&1&0&0.0.0" } } ],
      "volumes": [ { "letter": "C", "disk": 0 } ] })");
    ASSERT_NE(machine, nullptr);
    platform::SYSTEMTIME time;
    // One-digit values show the zero padding: month 3 must be logged as 03 and hour 7 as 07. The
    // clock has to be set before the scan for the line to be predictable.
    time.wYear = 2024;
    time.wMonth = 3;
    time.wDay = 5;
    time.wHour = 7;
    time.wMinute = 8;
    time.wSecond = 9;
    machine->SetLocalTime(time);
    DiskEnumerator enumerator;
    ASSERT_EQ(Scan(enumerator).size(), 1u);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0].rfind("IDF_ModelName :", 0), 0u);
    EXPECT_EQ(lines[12],
              "2024-03-05 07:08:09 : "
              "\\\\?\\IDE#DISKTWIN#5&1&0&0.0.0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
}

TEST_F(DeviceEventLogTest, EveryScanOfOneEnumeratorAddsItsBlocks) {
    ASSERT_NE(UseMachine("discovery"), nullptr);
    DiskEnumerator enumerator;
    const std::size_t listed = Scan(enumerator).size();
    ASSERT_EQ(listed, 14u);
    // Twelve lines per listed disk and one for the second node of disk 1's path.
    EXPECT_EQ(LogLines().size(), 12 * listed + 1);
    Scan(enumerator);
    // Not const, because the loop below cuts the 19 characters of "YYYY-MM-DD HH:MM:SS" from
    // duplicate lines. Its size check comes first so that line[4] and substr(19, 3) stay within
    // the line.
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2 * (12 * listed + 1));
    // The halves differ only in the time of the duplicate line.
    for (std::string& line : lines)
        if (line.size() > 22 && line[4] == '-' && line.substr(19, 3) == " : ") line.erase(0, 19);
    // With 14 disks a scan writes 12 * 14 + 1 = 169 lines, so the second half starts at index 169
    // of 338.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + lines.size() / 2),
              std::vector<std::string>(lines.begin() + lines.size() / 2, lines.end()));
}

TEST_F(DeviceEventLogTest, ANewEnumeratorEmptiesTheLogOfAnEarlierRun) {
    ASSERT_NE(UseMachineText(kKorvaneMachine), nullptr);
    fs::create_directories(Temp().Path() + "/Log");
    // The temporary stream closes at the end of the statement, so the old line is on disk and the
    // file is released before the enumerator opens it.
    std::ofstream(LogPath()) << "a line of an earlier run\r\n";
    {
        DiskEnumerator enumerator;
        // Read before the scan, which shows that construction empties the log.
        EXPECT_EQ(ReadFile(LogPath()), "");
        Scan(enumerator);
    }
    EXPECT_EQ(LogLines().size(), 12u);
    // The first enumerator has left its scope and released the log, so this one finds no other
    // writer and empties the file.
    DiskEnumerator next;
    EXPECT_EQ(ReadFile(LogPath()), "");
}

// Tarvolin and Tarvolin_check at once: the second start finds the first holding the log and
// appends to it instead of emptying it.
TEST_F(DeviceEventLogTest, ASecondWriterAppendsWhileTheFirstHoldsTheLog) {
    ASSERT_NE(UseMachineText(kKorvaneMachine), nullptr);
    DiskEnumerator first;
    Scan(first);
    {
        DiskEnumerator second;
        // Still the first enumerator's 12 lines: constructing the second removed nothing.
        EXPECT_EQ(LogLines().size(), 12u);
        Scan(second);
        EXPECT_EQ(LogLines().size(), 24u);
        // The first writes again after the second has; a count of 36 shows that its lines land
        // behind the second's and not over them.
        Scan(first);
        EXPECT_EQ(LogLines().size(), 36u);
    }
    {
        // The first still holds the log.
        DiskEnumerator third;
        EXPECT_EQ(LogLines().size(), 36u);
    }
}

TEST_F(DeviceEventLogTest, TheLogGoesToTheUsersStateFolderWhereTheProgramsFolderCannotHoldIt) {
    ASSERT_NE(UseMachineText(kKorvaneMachine), nullptr);
    // "Log" beside the program is a file, not a folder.
    std::ofstream(Temp().Path() + "/Log") << "not a folder";
    const std::string state = Temp().Path() + "/state";
    const char* previous = std::getenv("XDG_STATE_HOME");
    // Copied because setenv may invalidate the pointer from getenv. The pointer itself is later
    // compared with null, to tell an unset variable from an empty one.
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    {
        // Constructed after setenv, since the log's place is chosen at construction. The checks up
        // to the restore are EXPECTs, so a failure can't skip putting the variable back.
        DiskEnumerator enumerator;
        EXPECT_EQ(enumerator.eventLog.FilePath(), state + "/Tarvolin/DevEventLog.log");
        Scan(enumerator);
    }
    if (previous != nullptr)
        ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(CrLfLines(ReadFile(state + "/Tarvolin/DevEventLog.log")).size(), 12u);
    EXPECT_EQ(ReadFile(Temp().Path() + "/Log"), "not a folder");
}

TEST_F(DeviceEventLogTest, ALogThatCannotBeOpenedLeavesTheScanAsItIs) {
    ASSERT_NE(UseMachineText(kKorvaneMachine), nullptr);
    // A directory with the log's own name makes opening it fail, although its parent folder
    // exists.
    fs::create_directories(LogPath());  // a folder where the file should be
    DiskEnumerator enumerator;
    EXPECT_FALSE(enumerator.eventLog.IsOpen());
    const std::vector<_HARD_DRIVE> drives = Scan(enumerator);
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].productCode, 50);
    EXPECT_TRUE(fs::is_directory(LogPath()));
}

TEST(SharedLogFile, AppendsWholeTextsAndWritesNothingWhileClosed) {
    testsupport::TempFolder folder;
    const std::string path = folder.Path() + "/shared.log";
    platform::SharedLogFile log;
    // Refused before Open and not kept for later: the comparison below finds "one" at the start of
    // the file.
    EXPECT_FALSE(log.Append("lost\r\n"));
    ASSERT_TRUE(log.Open(path));
    EXPECT_TRUE(log.Append("one\r\n"));
    EXPECT_TRUE(log.Append(std::string(10000, 'x') + "\r\n"));
    EXPECT_EQ(ReadFile(path), "one\r\n" + std::string(10000, 'x') + "\r\n");
    log.Close();
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(log.Append("after\r\n"));
    // Open reports failure when the parent folder does not exist; it does not create it.
    EXPECT_FALSE(log.Open(folder.Path() + "/missing/shared.log"));
}

TEST(SharedLogFile, OnlyAWriterThatFindsNoOtherEmptiesTheFile) {
    testsupport::TempFolder folder;
    const std::string path = folder.Path() + "/shared.log";
    std::ofstream(path) << "old\r\n";
    platform::SharedLogFile first;
    ASSERT_TRUE(first.Open(path));
    first.Append("first\r\n");
    platform::SharedLogFile second;
    ASSERT_TRUE(second.Open(path));
    second.Append("second\r\n");
    // Has to go to the file's current end. Written at the first writer's own offset, 7 bytes in,
    // it would overwrite "second".
    first.Append("first again\r\n");
    EXPECT_EQ(ReadFile(path), "first\r\nsecond\r\nfirst again\r\n");
    // Both writers must let go before the next Open, since one remaining holder would make it
    // append.
    first.Close();
    second.Close();
    platform::SharedLogFile later;
    ASSERT_TRUE(later.Open(path));
    EXPECT_EQ(ReadFile(path), "");
}

TEST(SharedLogFile, ALinkPlacedAtTheLogsNameIsNeitherFollowedNorEmptied) {
    testsupport::TempFolder folder;
    const std::string precious = folder.Write("precious.txt", "keep me\n");
    const std::string path = folder.Path() + "/shared.log";
    fs::create_symlink(precious, path);
    platform::SharedLogFile log;
    // No other writer holds the file, so an Open that followed the link would empty precious.txt.
    EXPECT_FALSE(log.Open(path));
    EXPECT_FALSE(log.Append("line\r\n"));
    EXPECT_EQ(ReadFile(precious), "keep me\n");
}

}  // namespace
