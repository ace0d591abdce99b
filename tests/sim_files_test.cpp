// The file calls of the platform layer on a simulated machine: files on its volumes' folders,
// and its disks' sectors through a disk handle, with the drive's faults and clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/result_table.h"
#include "disklib/media_tests/command_runner.h"
#include "platform/disk_use.h"
#include "platform/platform.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/media_run.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace platform;
using platform::sim::FaultType;
using platform::sim::MakeFault;

// Three disks of 4096 sectors, 2 MiB each, that differ in what the tests need. Disk 0 carries C:
// and so refuses raw writes, disk 1 has no 48-bit commands, and disk 2 is plain and carries no
// volume. Adding a volume to disk 1 or 2 would break the tests that write to them raw.
constexpr const char* kMachine = R"({
  "disks": [
    { "number": 0, "bus": "sata", "drive": { "sectors": 4096 } },
    { "number": 1, "bus": "sata", "drive": { "kind": "other", "sectors": 4096, "lba48": false } },
    { "number": 2, "bus": "sata", "drive": { "sectors": 4096 } }
  ],
  "volumes": [ { "letter": "C", "disk": 0 } ]
})";

constexpr std::uint32_t kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr std::uint32_t kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The no-buffering flag brings the rule that the offset, the count and the buffer address must all
// fit whole sectors, which several tests below check.
constexpr std::uint32_t kUncached = FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL;

// A buffer on a page boundary, as the drive object's buffers are.
struct AlignedBuffer {
    // Inside the body, size is the parameter, which hides the member of the same name; both hold
    // the same value.
    explicit AlignedBuffer(std::size_t size) : size(size) {
        void* memory = nullptr;
        // Aborts instead of reporting, since a constructor cannot use the fatal assertions and a
        // null buffer would crash later, far from its cause.
        if (::posix_memalign(&memory, 4096, size) != 0) std::abort();
        bytes = static_cast<std::uint8_t*>(memory);
        std::memset(bytes, 0, size);
    }
    // Memory from posix_memalign goes back through free, not delete.
    ~AlignedBuffer() { std::free(bytes); }
    // A copy would hold the same pointer, and both destructors would free it.
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    std::uint8_t* bytes = nullptr;
    std::size_t size;
};

class SimFiles : public testsupport::SimMachineFixture {
  protected:
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // without its machine.
    void SetUp() override { ASSERT_NE(UseMachineText(kMachine), nullptr); }

    // Opens a disk by its number, for reading and writing unless told otherwise. The caller closes
    // the handle, and checks it where a failed open would matter.
    static HANDLE OpenDisk(int number, std::uint32_t access = kReadWrite) {
        return CreateFile("\\\\.\\PhysicalDrive" + std::to_string(number), access, kShare,
                          OPEN_EXISTING, kUncached);
    }

    // The host folder that stands behind C:. Tests use it to plant and inspect files directly,
    // without going through the file calls they are testing.
    std::string VolumeFolder() const { return ResolveRootPath("C:\\"); }
};

// ---------------------------------------------------------------------------------------------
// Files on a volume

TEST_F(SimFiles, EachDispositionOpensCreatesOrRefusesAsTheSystemDoes) {
    // The temporary stream is destroyed at the end of the statement, so the ten bytes are flushed
    // and the file is closed before the first CreateFile looks at it.
    std::ofstream(VolumeFolder() + "/old.bin") << "0123456789";
    // The order of the rows matters: CREATE_ALWAYS empties old.bin, so the rows that expect its
    // ten bytes come first. Disposition 9 is none of the defined values. A sizeAfter of -1 marks
    // rows where nothing opens, and is not looked at; the refused CREATE_NEW row's 10 is confirmed
    // by the OPEN_EXISTING row after it.
    const struct {
        const char* path;
        std::uint32_t disposition;
        std::uint32_t error;  // 0: opens
        std::int64_t sizeAfter;
    } cases[] = {
        {"C:\\old.bin", CREATE_NEW, ERROR_FILE_EXISTS, 10},
        {"C:\\old.bin", OPEN_EXISTING, 0, 10},
        {"C:\\old.bin", OPEN_ALWAYS, 0, 10},
        {"C:\\old.bin", CREATE_ALWAYS, 0, 0},
        {"C:\\new1.bin", CREATE_NEW, 0, 0},
        {"C:\\new2.bin", OPEN_EXISTING, ERROR_FILE_NOT_FOUND, -1},
        {"C:\\no\\such\\folder.bin", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND, -1},
        {"C:\\new3.bin", 9, ERROR_INVALID_PARAMETER, -1},
        {"Q:\\new4.bin", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND, -1},
        {"C:\\", OPEN_EXISTING, ERROR_ACCESS_DENIED, -1},
    };
    for (const auto& c : cases) {
        // Cleared so that an error left by the row before cannot pass for this row's.
        SetLastError(0);
        const HANDLE file = CreateFile(c.path, kReadWrite, kShare, c.disposition, 0);
        if (c.error != 0) {
            EXPECT_EQ(file, INVALID_HANDLE_VALUE) << c.path << " " << c.disposition;
            EXPECT_EQ(GetLastError(), c.error) << c.path << " " << c.disposition;
            continue;
        }
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << c.path << " " << c.disposition;
        // Starts at a nonzero value, so the zero expected below proves that the call wrote the
        // high half.
        std::uint32_t high = 7;
        EXPECT_EQ(GetFileSize(file, &high), static_cast<std::uint32_t>(c.sizeAfter)) << c.path;
        EXPECT_EQ(high, 0u);
        CloseHandle(file);
    }
}

TEST_F(SimFiles, ReadsAndWritesMoveTheFilePositionWhichSeeksSetFromEachBase) {
    const HANDLE file = CreateFile("C:\\data.bin", kReadWrite, kShare, CREATE_ALWAYS, 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::uint32_t done = 0;
    ASSERT_TRUE(WriteFile(file, "abcdefghij", 10, &done));
    EXPECT_EQ(done, 10u);

    std::int64_t position = -1;
    // Four back from the end of ten bytes is 6, where "ghij" begins.
    ASSERT_TRUE(SetFilePointerEx(file, -4, &position, FILE_END));
    EXPECT_EQ(position, 6);
    char text[16] = {};
    // Asks for eight bytes where four remain. The call succeeds with the smaller count, and the
    // zeroed array ends the text for the string comparison.
    ASSERT_TRUE(ReadFile(file, text, 8, &done));
    EXPECT_EQ(done, 4u);  // the end of the file
    EXPECT_STREQ(text, "ghij");
    // At the end of the file a read still succeeds; the count of zero is what tells the caller.
    ASSERT_TRUE(ReadFile(file, text, 8, &done));
    EXPECT_EQ(done, 0u);

    ASSERT_TRUE(SetFilePointerEx(file, 2, &position, FILE_BEGIN));
    // FILE_CURRENT counts from the position the seek before it set: 2 + 3 = 5.
    ASSERT_TRUE(SetFilePointerEx(file, 3, &position, FILE_CURRENT));
    EXPECT_EQ(position, 5);
    // 5 - 6 would be -1, before the start of the file, so the seek is refused.
    EXPECT_FALSE(SetFilePointerEx(file, -6, &position, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    ASSERT_TRUE(ReadFile(file, text, 2, &done));
    // Only two characters are taken, since the array still holds the tail of the earlier read and
    // now reads "fgij".
    EXPECT_EQ(std::string(text, 2), "fg");  // the failed seek left the position at 5
    CloseHandle(file);
}

TEST_F(SimFiles, EndOfFileGrowsAFileAsAHoleAndCutsIt) {
    const HANDLE file = CreateFile("C:\\big.bin", kReadWrite, kShare, CREATE_ALWAYS, kUncached);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The long long literal matters: 5 GiB is 5,368,709,120 and does not fit the 32-bit int a
    // plain 5 would give.
    const std::int64_t fiveGiB = 5LL << 30;
    ASSERT_TRUE(SetFilePointerEx(file, fiveGiB, nullptr, FILE_BEGIN));
    // The file ends where the position stands, so the seek before this call sets the new size.
    // Seeking past the end alone does not make the file longer.
    ASSERT_TRUE(SetEndOfFile(file));
    std::uint32_t high = 0;
    // The size comes in two halves: 5 GiB is one times 4 GiB in the high half and 1 GiB,
    // 0x40000000, in the low half.
    EXPECT_EQ(GetFileSize(file, &high), 0x40000000u);
    EXPECT_EQ(high, 1u);
    EXPECT_LT(std::filesystem::space(VolumeFolder()).capacity, static_cast<std::uintmax_t>(1)
                                                                   << 60);
    // The same pair of calls now cuts, because the position lies before the end. 4096 keeps to
    // whole sectors.
    ASSERT_TRUE(SetFilePointerEx(file, 4096, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    EXPECT_EQ(GetFileSize(file, &high), 4096u);
    EXPECT_EQ(high, 0u);
    CloseHandle(file);
}

TEST_F(SimFiles, AnUncachedFileTakesOnlyWholeSectorsIntoAlignedBuffers) {
    const HANDLE file = CreateFile("C:\\sectors.bin", kReadWrite, kShare, CREATE_ALWAYS, kUncached);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    AlignedBuffer buffer(8192);
    std::uint32_t done = 0;
    // Gives the file eight sectors, so the reads expected to pass below stay inside it.
    ASSERT_TRUE(WriteFile(file, buffer.bytes, 4096, &done));
    // Each failing row breaks exactly one rule: offset 100, count 100, or a buffer 8 bytes off its
    // boundary. The last row shows that the buffer needs a sector boundary, not a page: 512 bytes
    // into the page-aligned memory is accepted.
    const struct {
        std::int64_t offset;
        std::size_t bufferOffset;
        std::uint32_t count;
        bool ok;
    } cases[] = {
        {0, 0, 4096, true}, {512, 0, 1024, true}, {100, 0, 512, false},
        {0, 0, 100, false}, {0, 8, 512, false},   {1024, 512, 512, true},
    };
    for (const auto& c : cases) {
        // The seek takes any offset, even 100; it is the read that refuses to start there.
        ASSERT_TRUE(SetFilePointerEx(file, c.offset, nullptr, FILE_BEGIN));
        SetLastError(0);
        EXPECT_EQ(ReadFile(file, buffer.bytes + c.bufferOffset, c.count, &done), c.ok)
            << c.offset << " " << c.bufferOffset << " " << c.count;
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
    }
    CloseHandle(file);
}

TEST_F(SimFiles, FilesExistAndAreDeletedByTheirVolumePath) {
    std::filesystem::create_directories(VolumeFolder() + "/Scan");
    std::ofstream(VolumeFolder() + "/Scan/Test.tmp") << "x";
    EXPECT_TRUE(FileExists("C:\\Scan\\Test.tmp"));
    // The drive letter may be in either case, and forward slashes serve as well as backslashes.
    EXPECT_TRUE(FileExists("c:/Scan/Test.tmp"));
    EXPECT_FALSE(FileExists("C:\\Scan"));  // a folder is no file
    EXPECT_FALSE(FileExists("D:\\Scan\\Test.tmp"));
    // The disk exists as a device, but a device path does not count as a file.
    EXPECT_FALSE(FileExists("\\\\.\\PhysicalDrive0"));

    EXPECT_TRUE(DeleteFile("C:\\Scan\\Test.tmp"));
    // Checked on the host, so that a delete which merely reports success would be caught.
    EXPECT_FALSE(std::filesystem::exists(VolumeFolder() + "/Scan/Test.tmp"));
    EXPECT_FALSE(DeleteFile("C:\\Scan\\Test.tmp"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFile("C:\\Scan"));
    // A folder is refused with its own error, so a caller can tell it from a missing file, which
    // gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// ---------------------------------------------------------------------------------------------
// A disk's sectors through a disk handle

TEST_F(SimFiles, ADiskHandleReadsAndWritesTheDrivesImage) {
    // Disk 2 carries no volume: the system lets raw writes reach it.
    const HANDLE disk = OpenDisk(2);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    AlignedBuffer out(1024), in(1024);
    // The two sectors get different patterns, so swapped or repeated sectors would show in the
    // comparisons.
    std::memset(out.bytes, 0xA5, 512);
    std::memset(out.bytes + 512, 0x5A, 512);
    std::uint32_t done = 0;
    ASSERT_TRUE(SetFilePointerEx(disk, 100 * 512, nullptr, FILE_BEGIN));
    ASSERT_TRUE(WriteFile(disk, out.bytes, 1024, &done));
    EXPECT_EQ(done, 1024u);

    std::uint8_t image[1024];
    // Reads the image without the handle. This checks the write by itself; otherwise a write and a
    // read that were wrong in the same way would agree.
    ASSERT_TRUE(Machine().Disk(2)->Image().Read(100 * 512, image, sizeof image));
    EXPECT_EQ(std::memcmp(image, out.bytes, sizeof image), 0);

    // The write moved the position on to sector 102, so the read has to seek back to 100.
    ASSERT_TRUE(SetFilePointerEx(disk, 100 * 512, nullptr, FILE_BEGIN));
    ASSERT_TRUE(ReadFile(disk, in.bytes, 1024, &done));
    EXPECT_EQ(std::memcmp(in.bytes, out.bytes, 1024), 0);

    std::int64_t end = 0;
    ASSERT_TRUE(SetFilePointerEx(disk, 0, &end, FILE_END));
    // A disk's end is its sector count times the sector size, here 2,097,152 bytes.
    EXPECT_EQ(end, 4096 * 512);
    // The last sector, then nothing past the end.
    ASSERT_TRUE(SetFilePointerEx(disk, -512, nullptr, FILE_END));
    // Two sectors are asked for and one is left, so the read passes with 512 bytes, as a read at
    // the end of a file does.
    ASSERT_TRUE(ReadFile(disk, in.bytes, 1024, &done));
    EXPECT_EQ(done, 512u);
    ASSERT_TRUE(ReadFile(disk, in.bytes, 1024, &done));
    EXPECT_EQ(done, 0u);
    CloseHandle(disk);
}

TEST_F(SimFiles, TheDrivesFaultsReachTheReadsOfADiskHandle) {
    // Each row gives a fault and what ReadFile must make of it. Drive errors become system errors
    // chosen by the error register, a failing call passes its own error on, and short or missing
    // data still counts as success. For missing data even the count is the full 4096, so the count
    // alone does not reveal it.
    const struct {
        const char* name;
        sim::FaultSpec fault;
        bool ok;
        std::uint32_t error;
        std::uint32_t done;
    } cases[] = {
        {"uncorrectable",
         [] {
             auto f = MakeFault(FaultType::AtaError);
             // Bit 6 of the ATA error register means uncorrectable data.
             f.ataErrorRegister = 0x40;
             return f;
         }(),
         false, ERROR_CRC, 0},
        {"id not found",
         [] {
             auto f = MakeFault(FaultType::AtaError);
             // Bit 4 of the ATA error register means that the sector's address was not found.
             f.ataErrorRegister = 0x10;
             return f;
         }(),
         false, ERROR_SECTOR_NOT_FOUND, 0},
        {"aborted", MakeFault(FaultType::AtaError), false, ERROR_IO_DEVICE, 0},
        {"timeout",
         [] {
             auto f = MakeFault(FaultType::CallFails);
             f.error = ERROR_SEM_TIMEOUT;
             return f;
         }(),
         false, ERROR_SEM_TIMEOUT, 0},
        {"short",
         [] {
             auto f = MakeFault(FaultType::ShortData);
             // Three sectors of the eight asked for: the read succeeds, and only its count shows
             // the loss.
             f.bytes = 1536;
             return f;
         }(),
         true, 0, 1536},
        {"missing", MakeFault(FaultType::DataMissing), true, 0, 4096},
    };
    AlignedBuffer buffer(4096);
    // Taken by value because the table is const and the loop still has to fill in the fault's
    // place and count.
    for (auto c : cases) {
        // Removes anything the row before left on the disk, so that each row meets its own fault
        // only.
        Machine().ClearFaults(0);
        // The read starts at sector 1998 and takes eight, so it covers 1998 to 2005.
        c.fault.firstLba = 2000;  // the third sector of the read
        c.fault.times = 1;
        Machine().AddFault(0, c.fault);
        const HANDLE disk = OpenDisk(0);
        ASSERT_NE(disk, INVALID_HANDLE_VALUE);
        std::memset(buffer.bytes, 0xEE, buffer.size);
        ASSERT_TRUE(SetFilePointerEx(disk, 1998 * 512, nullptr, FILE_BEGIN));
        // A value that no row expects, so the count compared below must come from the call.
        std::uint32_t done = 99;
        SetLastError(0);
        EXPECT_EQ(ReadFile(disk, buffer.bytes, 4096, &done), c.ok) << c.name;
        EXPECT_EQ(done, c.done) << c.name;
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error) << c.name;
        }
        // The fault was used up: the same read now passes.
        ASSERT_TRUE(SetFilePointerEx(disk, 1998 * 512, nullptr, FILE_BEGIN));
        EXPECT_TRUE(ReadFile(disk, buffer.bytes, 4096, &done)) << c.name;
        CloseHandle(disk);
    }
    // A read that does not touch the faulty sector passes.
    Machine().ClearFaults(0);
    auto fault = MakeFault(FaultType::AtaError);
    // With a first sector and no last one the fault covers sector 2000 alone, which is why a read
    // of 2001 to 2008 passes.
    fault.firstLba = 2000;
    Machine().AddFault(0, fault);
    const HANDLE disk = OpenDisk(0);
    std::uint32_t done = 0;
    ASSERT_TRUE(SetFilePointerEx(disk, 2001 * 512, nullptr, FILE_BEGIN));
    EXPECT_TRUE(ReadFile(disk, buffer.bytes, 4096, &done));
    CloseHandle(disk);
}

// Each drive is tried with both commands. The rows that must not hit matter as much as the others:
// they show that the fault is matched against the command really sent, and not applied to every
// read.
TEST_F(SimFiles, AFaultOfOneCommandMeetsTheReadThatTheDriverSendsAsThatCommand) {
    // A 48-bit drive is read with READ DMA EXT (25h), a 28-bit one with READ DMA (C8h).
    for (const auto& [disk, command, hits] :
         {std::tuple{0, 0x25, true}, std::tuple{0, 0xC8, false}, std::tuple{1, 0xC8, true},
          std::tuple{1, 0x25, false}}) {
        Machine().ClearFaults(disk);
        auto fault = MakeFault(FaultType::AtaError);
        // No sector is given, so the fault is limited by the command alone.
        fault.command = static_cast<std::uint8_t>(command);
        Machine().AddFault(disk, fault);
        const HANDLE handle = OpenDisk(disk);
        AlignedBuffer buffer(512);
        std::uint32_t done = 0;
        EXPECT_EQ(ReadFile(handle, buffer.bytes, 512, &done), !hits) << disk << " " << command;
        CloseHandle(handle);
    }
}

TEST_F(SimFiles, AReadTakesTheDrivesTimeOnTheVirtualClockAndIsRecorded) {
    const HANDLE disk = OpenDisk(0);
    AlignedBuffer buffer(524288);
    // Done after the open, so that the records hold only what the read itself sends.
    Machine().ClearRecords(0);
    // Taken before the seek, so the time checked below also shows that a seek costs none.
    const std::int64_t before = Machine().NowNanoseconds();
    std::uint32_t done = 0;
    ASSERT_TRUE(SetFilePointerEx(disk, 1024 * 512, nullptr, FILE_BEGIN));
    ASSERT_TRUE(ReadFile(disk, buffer.bytes, 524288, &done));
    // 20 us and 524,288 bytes at 550 MB/s: 973.25 us.
    EXPECT_NEAR(static_cast<double>(Machine().NowNanoseconds() - before), 973251.0, 2.0);

    const auto records = Machine().Records(0);
    // The whole 512 KiB goes to the drive as one transfer, and the seek leaves no record.
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].media.has_value());
    EXPECT_FALSE(records[0].media->write);
    EXPECT_EQ(records[0].media->offset, 1024u * 512);
    EXPECT_EQ(records[0].media->length, 524288u);
    EXPECT_EQ(records[0].media->transferred, 524288u);

    auto fault = MakeFault(FaultType::Delay);
    fault.seconds = 7.5;
    Machine().AddFault(0, fault);
    const std::int64_t beforeDelay = Machine().NowNanoseconds();
    // No seek is needed: the first read ended at sector 2048, and the disk has 4096.
    ASSERT_TRUE(ReadFile(disk, buffer.bytes, 512, &done));
    // Only a lower bound, because the drive's own time for the read comes on top of the delay.
    EXPECT_GE(Machine().NowNanoseconds() - beforeDelay, 7'500'000'000);
    CloseHandle(disk);
}

TEST_F(SimFiles, ADiskHandleTakesOnlyWholeSectorsIntoAlignedBuffers) {
    const HANDLE disk = OpenDisk(0);
    AlignedBuffer buffer(2048);
    std::uint32_t done = 0;
    // The three refusals break one rule each: the count, the buffer's address and, after the seek
    // to byte 7, the position.
    EXPECT_FALSE(ReadFile(disk, buffer.bytes, 100, &done));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ReadFile(disk, buffer.bytes + 4, 512, &done));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(SetFilePointerEx(disk, 7, nullptr, FILE_BEGIN));
    EXPECT_FALSE(ReadFile(disk, buffer.bytes, 512, &done));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(disk);
}

TEST_F(SimFiles, RawWritesNeverReachADiskTheSystemUses) {
    AlignedBuffer buffer(512);
    std::memset(buffer.bytes, 0x77, 512);
    std::uint32_t done = 0;
    // Disk 0 holds C:, a mounted volume.
    const HANDLE mounted = OpenDisk(0);
    // The open with write access succeeded; the refusal comes only when a write is tried.
    EXPECT_FALSE(WriteFile(mounted, buffer.bytes, 512, &done));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    std::uint8_t image[512];
    ASSERT_TRUE(Machine().Disk(0)->Image().Read(0, image, 512));
    // The first byte of the image is still zero and not 0x77, so the refused write left it alone.
    EXPECT_EQ(image[0], 0);
    // Reading a mounted disk stays allowed, on the very handle whose write was refused.
    EXPECT_TRUE(ReadFile(mounted, buffer.bytes, 512, &done));
    CloseHandle(mounted);

    const HANDLE free = OpenDisk(1);
    EXPECT_TRUE(WriteFile(free, buffer.bytes, 512, &done));
    CloseHandle(free);
    // The same disk has just taken this write, so here the missing write access must be what
    // refuses it.
    const HANDLE readOnly = OpenDisk(1, GENERIC_READ);
    EXPECT_FALSE(WriteFile(readOnly, buffer.bytes, 512, &done));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(readOnly);
}

// What a disk says it is used for is what the program's own check is told; a disk that carries
// a volume refuses raw writes whatever that says, as the system keeps a mounted file system's
// sectors to itself.
TEST_F(SimFiles, ADiskThatCarriesAVolumeRefusesRawWritesWhateverItsUseSays) {
    ASSERT_NE(UseMachineText(R"({
      "disks": [
        { "number": 0, "bus": "sata", "use": "free", "drive": { "sectors": 4096 } },
        { "number": 1, "bus": "sata", "drive": { "sectors": 4096 } },
        { "number": 2, "bus": "sata", "drive": { "sectors": 4096 } },
        { "number": 3, "bus": "sata", "use": "free", "drive": { "sectors": 4096 } },
        { "number": 4, "bus": "sata", "use": "held", "drive": { "sectors": 4096 } },
        { "number": 5, "bus": "sata", "drive": { "sectors": 4096 } }
      ],
      "volumes": [ { "letter": "C", "disk": 0 }, { "letter": "D", "disk": 1 },
                   { "letter": "E", "disk": 2 } ]
    })"),
              nullptr);
    // Set after loading, these replace what the machine file gave: disk 1 has a volume and is
    // called free, and disk 5 has none and is called claimed.
    Machine().SetDiskUse(1, DiskUse::Free);
    Machine().SetDiskUse(5, DiskUse::Claimed);
    // The rows pair each answer about a disk's use with what a write then does. A write gets
    // through only where there is no volume and the use is free, as on disk 3. Disk 2 shows that a
    // volume without a stated use is reported as mounted.
    const struct {
        int disk;
        const char* why;
        DiskUse told;  // what the program's check hears
        bool written;
    } cases[] = {
        {0, "a volume, and the file says free", DiskUse::Free, false},
        {1, "a volume, and the test says free", DiskUse::Free, false},
        {2, "a volume", DiskUse::Mounted, false},
        {3, "no volume, the file says free", DiskUse::Free, true},
        {4, "no volume, the file says held", DiskUse::Held, false},
        {5, "no volume, the test says claimed", DiskUse::Claimed, false},
    };
    AlignedBuffer buffer(4096);
    std::memset(buffer.bytes, 0x77, buffer.size);
    for (const auto& c : cases) {
        const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(c.disk);
        EXPECT_EQ(QueryDiskUse(path), c.told) << c.why;
        const HANDLE disk = OpenDisk(c.disk);
        ASSERT_NE(disk, INVALID_HANDLE_VALUE) << c.why;
        std::uint32_t done = 99;
        SetLastError(0);
        EXPECT_EQ(WriteFile(disk, buffer.bytes, 4096, &done), c.written) << c.why;
        EXPECT_EQ(done, c.written ? 4096u : 0u) << c.why;
        if (!c.written) {
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.why;
        }
        CloseHandle(disk);
        std::uint8_t image[4096];
        ASSERT_TRUE(Machine().Disk(c.disk)->Image().Read(0, image, sizeof image));
        // The last byte belongs to the eighth sector, so 0x77 there shows that the write reached
        // its end, and zero that it did not.
        EXPECT_EQ(image[4095], c.written ? 0x77 : 0) << c.why;
    }
}

// The same end to end: a raw random write test on the disk of C:, which the file says is free,
// passes the program's check and then writes nothing, ending with its write failure.
TEST_F(SimFiles, ARawWriteTestOnADiskWithAVolumeThatSaysFreeWritesNothing) {
    ASSERT_NE(UseMachineText(R"({
      "disks": [ { "number": 0, "bus": "sata", "use": "free", "drive": { "sectors": 262144 } } ],
      "volumes": [ { "letter": "C", "disk": 0 } ]
    })"),
              nullptr);
    DiskDevice device("");
    testsupport::MediaRun write;
    write.args.transferKB = 64;
    write.args.commandCount = 128;
    // What matters here is that the run does not pass; the records below show how far it got.
    EXPECT_NE(CommandRunner::RandomWrite(device, write.args), kExecutionPass);
    int attempted = 0;
    for (const auto& record : Machine().Records(0)) {
        // Controls that move no sectors, and any reads, are left out of the count.
        if (!record.media || !record.media->write) continue;
        ++attempted;
        EXPECT_FALSE(record.succeeded);
        EXPECT_EQ(record.media->transferred, 0u);
    }
    // Without this the test would also pass if the program's own check had stopped the run before
    // a single write was tried.
    EXPECT_GE(attempted, 1);
}

TEST_F(SimFiles, DevicesOpenOnlyAsExistingAndFileCallsFailOnOtherHandles) {
    // The disk is there, yet CREATE_ALWAYS is refused: a device cannot be created, only opened.
    EXPECT_EQ(CreateFile("\\\\.\\PhysicalDrive0", kReadWrite, kShare, CREATE_ALWAYS, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    std::uint32_t done = 0;
    char byte = 0;
    // No open call returned this number, so it is refused as a handle.
    EXPECT_FALSE(ReadFile(0x4242, &byte, 1, &done));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    const HANDLE volume = CreateFile("\\\\.\\C:", kReadWrite, kShare);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ReadFile(volume, &byte, 1, &done));
    // The volume's handle is valid but does not take file reads, so the error differs from that of
    // an unknown handle.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(volume);
}

}  // namespace
