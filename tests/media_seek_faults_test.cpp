// Seeks of the media tests that fail or land elsewhere, on a test file of a simulated volume whose
// file system fails the move: each test's failure line, result 17 ("Drive Seek Failed") and no
// transfer at the position it could not reach; and a test file that cannot be given its size.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/command_runner.h"
#include "disklib/media_tests/media_test_entries.h"
#include "platform/platform.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_volume_files.h"
#include "tests/support/media_drive_fixture.h"
#include "tests/support/media_run.h"

namespace {

using namespace platform;
using platform::sim::FileFault;
using platform::sim::FileFaultType;
using testsupport::MediaRun;

// Disk 0 holds C:, where the tests' file lies.
constexpr const char* kMachine = R"({
  "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 65536 } } ],
  "volumes": [ { "letter": "C", "disk": 0, "freeBytes": 1073741824, "totalBytes": 2147483648 } ]
})";
constexpr std::int64_t kFileBytes = 1048576;  // 2,048 sectors
constexpr const char* kInvalidParameter = "Error Code : <87> -- The parameter is incorrect.";

using Entry = std::uint8_t (*)(DiskDevice&, HANDLE, HANDLE, const MediaTestArgs&, std::int64_t,
                               std::uint32_t);

class SeekFaultTest : public testsupport::MediaDriveFixture {
  protected:
    void SetUp() override {
        SetUpDrive(kMachine);
        const std::uint32_t seed[4] = {123456789u, 362436069u, 521288629u, 88675123u};
        std::copy(std::begin(seed), std::end(seed), device.randomState);
    }
    void TearDown() override {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        MediaDriveFixture::TearDown();
    }

    // C:\seek.tmp of kFileBytes, opened as the front ends open a test file.
    void MakeFile() {
        file =
            CreateFile("C:\\seek.tmp", GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        std::int64_t position = 0;
        ASSERT_TRUE(SetFilePointerEx(file, kFileBytes, &position, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(file));
    }

    void AddSeekFault(FileFaultType type) {
        FileFault fault;
        fault.type = type;
        fault.fileName = "seek.tmp";
        fault.error = 87;
        fault.byteOffset = 512;  // a move that lands one sector short
        fault.times = 1;
        Machine().AddFileFault(fault);
    }

    // The red lines that begin with `head`.
    static std::vector<std::string> RedLinesFrom(const MediaRun& with, const std::string& head) {
        std::vector<std::string> found;
        for (const _MESSAGE_REPLY& line : with.log)
            if (line.colour == kColourError && line.text.rfind(head, 0) == 0)
                found.push_back(line.text);
        return found;
    }

    HANDLE file = INVALID_HANDLE_VALUE;
};

TEST_F(SeekFaultTest, ASeekThatFailsOrLandsElsewhereGivesItsLineAndDriveSeekFailed) {
    // LBAs 256 to the file's end (2,047) in commands of 256 sectors; the first seek fails or
    // lands one sector short; the run goes on after the failure.
    struct Case {
        const char* name;
        Entry test;
        FileFaultType fault;
        bool replay;            // the sequential read replays one recorded step at LBA 256
        const char* head;       // the red line, up to the error text
        const char* errorText;  // null: the thread's earlier error, whatever it was
    };
    const Case cases[] = {
        {"sequential read, the move fails", &SeqRead, FileFaultType::SeekFails, false,
         "Seek Error - Lba : 0x100 , ", kInvalidParameter},
        {"sequential read, the move lands short", &SeqRead, FileFaultType::SeekShort, false,
         "Seek Error - Lba : 0x100 , ", nullptr},
        {"sequential read replaying a step, the move lands short", &SeqRead,
         FileFaultType::SeekShort, true,
         "Seek Length Error  - Lba : 0x100 (Len : 0x020000 Actual : 0x01FE00) , ", nullptr},
        {"sequential read replaying a step, the move fails", &SeqRead, FileFaultType::SeekFails,
         true, "Seek Error - Lba : 0x100 , ", kInvalidParameter},
        {"sequential write, the move fails", &SeqWrite, FileFaultType::SeekFails, false,
         "Seek Error - Lba : 0x100 , ", kInvalidParameter},
        {"sequential write, the move lands short", &SeqWrite, FileFaultType::SeekShort, false,
         "Seek Error - Lba : 0x100 , ", nullptr},
        {"random read, the move fails", &RandomRead, FileFaultType::SeekFails, false,
         "Seek Error - Lba : 0x", kInvalidParameter},
        {"random read, the move lands short", &RandomRead, FileFaultType::SeekShort, false,
         "Seek Error - Lba : 0x", nullptr},
        {"random write, the move fails", &RandomWrite, FileFaultType::SeekFails, false,
         "Seek Error - Lba : 0x", kInvalidParameter},
        {"random write, the move lands short", &RandomWrite, FileFaultType::SeekShort, false,
         "Seek Error - Lba : 0x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        MakeFile();
        Machine().ClearFileFaults();
        Machine().ClearRecords(0);
        MediaRun one;
        one.args.startLba = 256;
        one.args.endLba = 3000;  // past the file's end: its last LBA
        one.args.sectorsPerCommand = 256;
        one.args.commandCount = 7;
        one.args.continueOnError = 1;
        if (c.replay) {
            one.args.replaySteps = 1;
            one.replies.seqSteps.push_back({256 * 512, 256 * 512, "0703140509007"});
        }
        AddSeekFault(c.fault);
        platform::SetLastError(0);

        EXPECT_EQ(c.test(device, file, disk, one.args, kFileBytes, 512), 17);
        const std::vector<std::string> lines = RedLinesFrom(one, c.head);
        EXPECT_EQ(lines.size(), 1u) << testing::PrintToString(one.Texts());
        if (lines.empty()) continue;
        const std::string rest = lines[0].substr(std::string(c.head).size());
        if (c.errorText != nullptr) {
            // The head of a random test's line ends at its LBA, which the draw chose.
            EXPECT_TRUE(rest.size() >= std::string(c.errorText).size() &&
                        rest.compare(rest.size() - std::string(c.errorText).size(),
                                     std::string::npos, c.errorText) == 0)
                << lines[0];
        }
    }
}

TEST_F(SeekFaultTest, ATestFileThatCannotBeSizedIsResizeFileErrorAndIsNotLeftOpen) {
    FileFault fault;
    fault.type = FileFaultType::SeekFails;
    fault.fileName = "sized.tmp";
    fault.error = 87;
    Machine().AddFileFault(fault);
    MediaRun one;
    std::int64_t size = 1024;  // KB
    HANDLE sized = INVALID_HANDLE_VALUE;
    EXPECT_EQ(CommandRunner::PrepareTestFile(device, &one.log, &sized, "C:\\sized.tmp", &size, 0, 3,
                                             "SeqWrite"),
              kExecutionFail);
    EXPECT_EQ(sized, INVALID_HANDLE_VALUE);
    ASSERT_FALSE(one.log.empty());
    EXPECT_EQ(one.log.back().text, "Resize file error !");
    EXPECT_EQ(one.log.back().colour, kColourError);
    EXPECT_TRUE(one.Has("File Size = 1048576 (Bytes) : 1 (Mb) : 2048 (Sectors) : 0x800 (Sectors)"));
    // The file it made goes with its record, while its handle still tells it.
    EXPECT_FALSE(std::filesystem::exists(platform::ResolveRootPath("C:\\sized.tmp")));
    EXPECT_TRUE(!std::filesystem::exists(RecordFolder()) ||
                std::filesystem::is_empty(RecordFolder()));
}

}  // namespace
