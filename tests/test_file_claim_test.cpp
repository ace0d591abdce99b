// Two scans of the program at once, each in a process of its own as two desktop users' programs
// run, started together on one volume: at the same test file's name one scan has the file to
// itself and the other stops before making anything, with a line that says another scan is using
// it; never a line about a record it could not write, never a compare failure from the other
// scan's writes. At different names both run side by side. On a simulated machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/command_runner.h"
#include "platform/platform.h"
#include "tests/support/media_run.h"
#include "tests/support/open_volume.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/test_rounds.h"

namespace {

namespace fs = std::filesystem;

// How a scan of a child ended, as its exit status tells it.
enum Ending : int { kPassed = 0, kLeftToTheOther = 10, kOther = 1 };

const std::string kInUseLine =
    "File Path : C:\\Test.tmp - in use by another scan of this program, left as it is : start the "
    "test again once that scan has ended";

class TestFileClaimTest : public testsupport::SimMachineFixture {
  protected:
    void SetUp() override {
        ASSERT_NE(UseMachineText(testsupport::kOpenVolumeMachine), nullptr);
        volume = platform::ResolveRootPath("C:\\");
    }

    // A scan of the write half in a child, at `name`, once `start` can be read; its lines go to
    // `linesAt`.
    pid_t StartScan(const std::string& name, int start, const std::string& linesAt) {
        const pid_t child = ::fork();
        if (child != 0) return child;
        char go = 0;
        if (::read(start, &go, 1) != 1) ::_exit(kOther);
        DiskDevice device{""};
        testsupport::MediaRun run;
        run.SmallWriteScan();
        run.args.testFileName = name;
        run.args.testFileKB = 4096;
        run.args.commandCount = 64;
        const std::uint8_t result = CommandRunner::RandomWrite(device, run.args);
        {
            std::ofstream lines(linesAt);
            for (const std::string& line : run.Texts()) lines << line << '\n';
        }
        if (result == kExecutionPass) ::_exit(kPassed);
        const bool leftToTheOther = result == kOpenDeviceFailed && run.Has(kInUseLine) &&
                                    device.testFileRefusal.kind == TestFileRefusal::Kind::InUse;
        ::_exit(leftToTheOther ? kLeftToTheOther : kOther);
    }

    // Two scans at `first` and `second`, started at once: how each ended, their lines in failures.
    std::pair<int, int> ScanTogether(const std::string& first, const std::string& second,
                                     std::string& lines) {
        int start[2];
        if (::pipe(start) != 0) return {kOther, kOther};
        const std::string firstLines = Temp().Path() + "/first.log";
        const std::string secondLines = Temp().Path() + "/second.log";
        const pid_t a = StartScan(first, start[0], firstLines);
        const pid_t b = StartScan(second, start[0], secondLines);
        ::close(start[0]);
        const char go[2] = {1, 1};
        const bool started = ::write(start[1], go, 2) == 2;
        ::close(start[1]);
        auto ending = [](pid_t child) {
            int status = 0;
            return ::waitpid(child, &status, 0) == child && WIFEXITED(status)
                       ? WEXITSTATUS(status)
                       : static_cast<int>(kOther);
        };
        std::pair<int, int> endings{ending(a), ending(b)};
        if (!started) endings = {kOther, kOther};
        lines = "\nfirst:\n" + testsupport::Contents(firstLines) + "second:\n" +
                testsupport::Contents(secondLines);
        return endings;
    }

    bool OnlyRecordFolderLeft() const {
        return !fs::exists(RecordFolder()) || fs::is_empty(RecordFolder());
    }

    std::string volume;
};

TEST_F(TestFileClaimTest, TwoScansAtOneNameNeverShareItsFile) {
    int bothPassed = 0, oneLeft = 0;
    for (int round = 0; round < testsupport::Rounds(20, 4); ++round) {
        std::string lines;
        const auto [first, second] = ScanTogether("Test.tmp", "Test.tmp", lines);
        const bool oneLeftIt = (first == kPassed && second == kLeftToTheOther) ||
                               (first == kLeftToTheOther && second == kPassed);
        EXPECT_TRUE((first == kPassed && second == kPassed) || oneLeftIt)
            << "round " << round << ": " << first << " and " << second << lines;
        bothPassed += first == kPassed && second == kPassed ? 1 : 0;
        oneLeft += oneLeftIt ? 1 : 0;
        EXPECT_FALSE(fs::exists(volume + "/Test.tmp")) << "round " << round;
        // Neither a record nor a claim is left once both have ended.
        EXPECT_TRUE(OnlyRecordFolderLeft()) << "round " << round;
    }
    EXPECT_GT(oneLeft, 0) << "the two scans never met";
    RecordProperty("bothPassed", bothPassed);
    RecordProperty("oneLeft", oneLeft);
}

TEST_F(TestFileClaimTest, TwoScansAtTwoNamesRunSideBySide) {
    for (int round = 0; round < testsupport::Rounds(10, 2); ++round) {
        std::string lines;
        const auto [first, second] = ScanTogether("Test.tmp", "Other.tmp", lines);
        EXPECT_EQ(first, kPassed) << "round " << round << lines;
        EXPECT_EQ(second, kPassed) << "round " << round << lines;
        EXPECT_TRUE(fs::is_empty(volume)) << "round " << round;
        EXPECT_TRUE(OnlyRecordFolderLeft()) << "round " << round;
    }
}

}  // namespace
