// The program's record of its test files and the proof sector each test file ends in: what a
// record proves, what a handle of a test file shows, and a record folder that someone else
// arranged (a FIFO at a record's name, a link on the folder's path).
#include "platform/own_files/own_file_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/command_runner.h"
#include "platform/host_file.h"
#include "platform/host_paths.h"
#include "platform/platform.h"
#include "tests/support/folder_flags.h"
#include "tests/support/killed_run_file.h"
#include "tests/support/media_run.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

constexpr const char* kMachine = R"({
  "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 262144 } } ],
  "volumes": [ { "letter": "C", "disk": 0, "freeBytes": 1073741824, "totalBytes": 2147483648 } ]
})";

// How a proof sector starts, as a user would see it in the file.
constexpr const char kProofHeading[] = "Tarvolin test file\n";

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets or clears the folder's immutable flag; false where its file system has none.
bool SetImmutable(const std::string& folder, bool set) {
    return testsupport::SetFolderFlag(folder, FS_IMMUTABLE_FL, set);
}

// Runs `work` in a child process and waits up to `seconds` for it: false when it did not end in
// that time (it is killed then) or ended with a failure.
bool EndsWithin(int seconds, const std::function<bool()>& work) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(work() ? 0 : 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
}

class OwnFileRecordTest : public testsupport::SimMachineFixture {
  protected:
    void SetUp() override { ASSERT_NE(UseMachineText(kMachine), nullptr); }

    std::string TestFile() const { return ResolveRootPath("C:\\Test.tmp"); }

    // The names in the record folder.
    std::vector<std::string> Records() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(RecordFolder(), ignored))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // The record a killed run leaves of the test file's name; the leftover itself is removed.
    std::string RecordNameOfTheTestFile() {
        testsupport::LeaveKilledRunFile(TestFile(), 4096);
        fs::remove(TestFile());
        const std::vector<std::string> names = Records();
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? "" : names.front();
    }

    std::uint8_t WriteScan(testsupport::MediaRun& run) {
        run.SmallWriteScan();
        return CommandRunner::RandomWrite(device, run.args);
    }

    DiskDevice device{""};
};

// ---------------------------------------------------------------------------------------------
// What a record proves

TEST_F(OwnFileRecordTest, ARecordMadeBeforeTheFileProvesNoFileFoundAtTheName) {
    // A run killed after its record of the file to make: whatever lies at the name later (here a
    // user's empty file, as the record's size of 0 would have let pass) is not taken.
    HostFolder folder;
    ASSERT_EQ(folder.Open(TestFile()), 0);
    RecordFileToMake(folder.Descriptor(), TestFile());
    std::ofstream(TestFile()).close();
    EXPECT_EQ(ExamineFile("C:\\Test.tmp"), FileAtPath::UncertainLeftover);
    EXPECT_FALSE(DeleteOwnFile("C:\\Test.tmp"));
    EXPECT_TRUE(fs::exists(TestFile()));

    testsupport::MediaRun run;
    EXPECT_EQ(WriteScan(run), kOpenDeviceFailed);
    EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::Uncertain);
    EXPECT_EQ(fs::file_size(TestFile()), 0u);
}

TEST_F(OwnFileRecordTest, AMakeTheVolumeRefusesLeavesNoRecord) {
    // A folder in which nothing can be made, root included, where the file system has the flag.
    const std::string refusing = Temp().Path() + "/refusing";
    fs::create_directory(refusing);
    const bool immutable = SetImmutable(refusing, true);
    if (!immutable) fs::permissions(refusing, fs::perms::owner_read | fs::perms::owner_exec);
    if (!immutable && ::geteuid() == 0)
        GTEST_SKIP() << "this file system has no immutable flag and root may write anywhere";

    std::uint32_t error = 0;
    HostFileOptions options;
    options.ownFile = options.keepRecord = true;
    EXPECT_EQ(OpenHostFile(refusing + "/Test.tmp", GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                           options, error),
              nullptr);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Records().empty());

    // A file someone makes there later is no leftover of the program's.
    if (immutable) SetImmutable(refusing, false);
    fs::permissions(refusing, fs::perms::owner_all);
    std::ofstream(refusing + "/Test.tmp").close();
    EXPECT_EQ(ExamineFile(refusing + "/Test.tmp"), FileAtPath::OtherEntry);
    EXPECT_EQ(OpenHostFile(refusing + "/Test.tmp", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
                           options, error),
              nullptr);
    EXPECT_EQ(fs::file_size(refusing + "/Test.tmp"), 0u);
}

TEST_F(OwnFileRecordTest, AKilledRunsLeftoverIsProvenByItsProofSectorAndNothingElse) {
    const struct {
        const char* what;
        std::function<void(const std::string& file)> change;
        FileAtPath judged;
    } cases[] = {
        {"as it was left", [](const std::string&) {}, FileAtPath::OwnFile},
        {"its proof sector changed",
         [](const std::string& file) {
             std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
             out.seekp(static_cast<std::streamoff>(fs::file_size(file) - 1));
             out.put('x');
         },
         FileAtPath::ChangedLeftover},
        {"cut before its proof sector",
         [](const std::string& file) { fs::resize_file(file, 4096); }, FileAtPath::ChangedLeftover},
        {"a second name given to it",
         [](const std::string& file) { fs::create_hard_link(file, file + ".second"); },
         FileAtPath::ChangedLeftover},
    };
    for (const auto& c : cases) {
        testsupport::LeaveKilledRunFile(TestFile(), 4096);
        // As on a volume that keeps no mark (FAT32, exFAT, NTFS mounted for a user).
        ASSERT_EQ(::removexattr(TestFile().c_str(), "user.tarvolin.own-file"), 0) << c.what;
        c.change(TestFile());
        EXPECT_EQ(ExamineFile("C:\\Test.tmp"), c.judged) << c.what;
        fs::remove(TestFile());
        fs::remove(TestFile() + ".second");
    }
}

// ---------------------------------------------------------------------------------------------
// A test file's handle and its proof sector

TEST_F(OwnFileRecordTest, ATestFilesHandleEndsWhereItsProofSectorStarts) {
    const HANDLE file =
        CreateFile("C:\\Test.tmp", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_OWN_FILE);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Made: nothing but the proof sector.
    EXPECT_EQ(fs::file_size(TestFile()), 512u);
    EXPECT_EQ(GetFileSize(file, nullptr), 0u);
    EXPECT_EQ(Bytes(TestFile()).substr(0, sizeof kProofHeading - 1), kProofHeading);

    // Sized: the sector moves to the new end, where reads stop.
    std::int64_t position = 0;
    ASSERT_TRUE(SetFilePointerEx(file, 8192, &position, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    EXPECT_EQ(GetFileSize(file, nullptr), 8192u);
    EXPECT_EQ(fs::file_size(TestFile()), 8192u + 512u);
    EXPECT_EQ(Bytes(TestFile()).substr(8192, sizeof kProofHeading - 1), kProofHeading);
    std::vector<std::uint8_t> buffer(4096, 0xEE);
    std::uint32_t moved = 0;
    ASSERT_TRUE(SetFilePointerEx(file, 6144, &position, FILE_BEGIN));
    ASSERT_TRUE(ReadFile(file, buffer.data(), 4096, &moved));
    EXPECT_EQ(moved, 2048u);

    // A write past the end makes the file longer and keeps the sector after it.
    const std::vector<std::uint8_t> data(1024, 0x5A);
    ASSERT_TRUE(SetFilePointerEx(file, 8192, &position, FILE_BEGIN));
    ASSERT_TRUE(WriteFile(file, data.data(), 1024, &moved));
    EXPECT_EQ(moved, 1024u);
    EXPECT_EQ(GetFileSize(file, nullptr), 9216u);
    const std::string bytes = Bytes(TestFile());
    ASSERT_EQ(bytes.size(), 9216u + 512u);
    EXPECT_EQ(bytes.substr(8192, 1024), std::string(1024, '\x5A'));
    EXPECT_EQ(bytes.substr(9216, sizeof kProofHeading - 1), kProofHeading);
    CloseHandle(file);

    // The program knows the file by the sector, and removes it with its record.
    EXPECT_EQ(ExamineFile("C:\\Test.tmp"), FileAtPath::OwnFile);
    EXPECT_TRUE(DeleteOwnFile("C:\\Test.tmp"));
    EXPECT_TRUE(Records().empty());
}

// The tests that never write a sector again (the read scan, the random read) read what the file
// held when it was sized: no byte of a proof sector may be among it, in a new file (whose first
// sector held its proof) or in a killed run's leftover that is made larger.
TEST_F(OwnFileRecordTest, NoByteOfAProofStaysInsideTheTestsBytes) {
    const struct {
        const char* what;
        std::optional<std::uint64_t> leftBytes;  // none: a new file
    } cases[] = {{"a new file", std::nullopt}, {"a leftover of 4 KiB made larger", 4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.leftBytes) testsupport::LeaveKilledRunFile(TestFile(), *c.leftBytes);
        ReplyLog log;
        HANDLE file = INVALID_HANDLE_VALUE;
        std::int64_t size = 64;  // KB
        ASSERT_EQ(CommandRunner::PrepareTestFile(device, &log, &file, "C:\\Test.tmp", &size, 0, 3,
                                                 "RadnomRead"),
                  kExecutionPass);
        // What a read of the whole test file gives, as a test reads it (whole sectors into an
        // aligned buffer: the handle bypasses the cache).
        alignas(4096) std::array<std::uint8_t, 65536> data;
        data.fill(0xEE);
        std::uint32_t moved = 0;
        std::int64_t position = 0;
        ASSERT_TRUE(SetFilePointerEx(file, 0, &position, FILE_BEGIN));
        ASSERT_TRUE(ReadFile(file, data.data(), 65536, &moved));
        EXPECT_EQ(moved, 65536u);
        EXPECT_EQ(std::count(data.begin(), data.end(), 0), 65536);
        // On the volume, the proof is the file's last sector alone.
        const std::string bytes = Bytes(TestFile());
        ASSERT_EQ(bytes.size(), 65536u + 512u);
        EXPECT_EQ(bytes.find(kProofHeading), 65536u);
        CloseHandle(file);
        EXPECT_TRUE(DeleteOwnFile("C:\\Test.tmp"));
    }
}

TEST_F(OwnFileRecordTest, EveryTestFileGetsAProofOfItsOwn) {
    testsupport::LeaveKilledRunFile(TestFile(), 4096);
    const std::string first = Bytes(TestFile()).substr(4096);
    fs::remove(TestFile());
    testsupport::LeaveKilledRunFile(TestFile(), 4096);
    const std::string second = Bytes(TestFile()).substr(4096);
    ASSERT_EQ(first.size(), 512u);
    EXPECT_EQ(first.substr(0, sizeof kProofHeading - 1), kProofHeading);
    EXPECT_NE(first, second);
}

// ---------------------------------------------------------------------------------------------
// A record folder someone else arranged

TEST_F(OwnFileRecordTest, NoScanWaitsOnAFifoInTheRecordFolder) {
    const std::string record = RecordNameOfTheTestFile();
    ASSERT_FALSE(record.empty());
    const struct {
        std::string fifo;
        bool usersFileAtTheName;  // which has the record read
        std::uint8_t result;
    } cases[] = {
        {record + ".new", false, kExecutionPass},
        {record, true, kOpenDeviceFailed},
    };
    for (const auto& c : cases) {
        fs::remove(RecordFolder() + "/" + c.fifo);
        ASSERT_EQ(::mkfifo((RecordFolder() + "/" + c.fifo).c_str(), 0600), 0) << c.fifo;
        if (c.usersFileAtTheName) std::ofstream(TestFile()) << "my notes";
        EXPECT_TRUE(EndsWithin(30,
                               [&] {
                                   testsupport::MediaRun run;
                                   return WriteScan(run) == c.result &&
                                          fs::exists(TestFile()) == c.usersFileAtTheName;
                               }))
            << "a FIFO at " << c.fifo;
        fs::remove(RecordFolder() + "/" + c.fifo);
        fs::remove(TestFile());
    }
}

TEST_F(OwnFileRecordTest, TheRecordFolderIsNeverMadeThroughAUsersLink) {
    if (::geteuid() != 0) GTEST_SKIP() << "a link of another user can be made by root only";
    const std::string elsewhere = Temp().Path() + "/elsewhere";
    const std::string link = Temp().Path() + "/linked-state";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, link);
    ASSERT_EQ(::lchown(link.c_str(), 4242, 4242), 0);
    SetOwnFileRecordFolder(link + "/tarvolin/test-files");

    // Nothing is made at the link's target, and no test file without its record.
    testsupport::MediaRun run;
    EXPECT_EQ(WriteScan(run), kOpenDeviceFailed);
    EXPECT_EQ(device.testFileRefusal.kind, TestFileRefusal::Kind::NotRecorded);
    EXPECT_FALSE(fs::exists(TestFile()));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
