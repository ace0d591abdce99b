// The file calls of the linux backend: a disk's sectors through its descriptor (tested on a
// regular file standing for the node) and files opened without the page cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/host_file.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/linux_device.h"
#include "platform/platform.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace platform;
using namespace platform::linuxhost;

// Checks the linux device and file objects against real files in a temporary folder, so results
// come from actual system calls. Before each fixture test a new image of eight 512-byte sectors is
// written, filled with 'a' to 'h' in turn, so that a byte read back names its sector. Tests reach
// the image through a device wrapped around a descriptor, through a backend's OpenFile, or through
// CreateFile with a backend installed. The errno mapping is tested apart, without an image.
class LinuxFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        path = folder.Path() + "/disk.img";
        // The stream closes when SetUp returns, so all 4096 bytes are in the file before a test
        // opens it.
        std::ofstream image(path, std::ios::binary);
        for (int sector = 0; sector < 8; ++sector)
            image << std::string(512, static_cast<char>('a' + sector));
    }

    // The in-use answer is fixed per device, so a test chooses the guard's verdict without a
    // mount.
    std::unique_ptr<LinuxDevice> Device(bool inUse) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        return std::make_unique<LinuxDevice>(fd, SystemSgIo, [inUse] { return inUse; });
    }

    testsupport::TempFolder folder;
    std::string path;
};

TEST_F(LinuxFiles, ADiskDescriptorReadsAtTheOffsetAndStopsAtTheEnd) {
    auto device = Device(false);
    char bytes[1024];
    std::uint32_t done = 0, error = 0;
    ASSERT_TRUE(device->ReadAt(3 * 512, reinterpret_cast<std::uint8_t*>(bytes), 1024, done, error));
    EXPECT_EQ(done, 1024u);
    EXPECT_EQ(bytes[0], 'd');
    EXPECT_EQ(bytes[1023], 'e');
    // Sector 7 starts at byte 3584, so only 512 of the 1024 bytes exist: a short read succeeds and
    // reports its count.
    ASSERT_TRUE(device->ReadAt(7 * 512, reinterpret_cast<std::uint8_t*>(bytes), 1024, done, error));
    EXPECT_EQ(done, 512u);
    std::uint64_t size = 0;
    ASSERT_TRUE(device->GetSize(size, error));
    EXPECT_EQ(size, 4096u);
}

TEST_F(LinuxFiles, AWriteToADiskTheSystemUsesIsRefusedAndWritesNothing) {
    const std::string sector(512, 'Z');
    // Starting at 9 makes the later check for 0 prove that the refused call set the count itself.
    std::uint32_t done = 9, error = 0;
    auto used = Device(true);
    EXPECT_FALSE(
        used->WriteAt(0, reinterpret_cast<const std::uint8_t*>(sector.data()), 512, done, error));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(done, 0u);
    char first = 0;
    // Reads still work on a disk in use, and the 'a' shows that sector 0 kept its content.
    ASSERT_TRUE(used->ReadAt(0, reinterpret_cast<std::uint8_t*>(&first), 1, done, error));
    EXPECT_EQ(first, 'a');

    auto free = Device(false);
    ASSERT_TRUE(
        free->WriteAt(512, reinterpret_cast<const std::uint8_t*>(sector.data()), 512, done, error));
    std::ifstream image(path, std::ios::binary);
    image.seekg(512);
    EXPECT_EQ(image.get(), 'Z');
}

TEST_F(LinuxFiles, AnUncachedFileRefusesWhatIsNotWholeSectors) {
    auto backend = MakeLinuxBackendAt(HostPaths{});
    std::uint32_t error = 0;
    std::unique_ptr<platform::Device> file =
        backend->OpenFile(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
                          FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, error);
    ASSERT_NE(file, nullptr);
    // With a 4096-aligned buffer, each refusal below has one cause: first the offset 1000, which
    // is no multiple of 512, then the address moved by one byte.
    auto* aligned = static_cast<std::uint8_t*>(std::aligned_alloc(4096, 4096));
    std::uint32_t done = 0;
    EXPECT_TRUE(file->ReadAt(1024, aligned, 1024, done, error));
    EXPECT_EQ(done, 1024u);
    EXPECT_EQ(aligned[0], 'c');
    EXPECT_FALSE(file->ReadAt(1000, aligned, 512, done, error));
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(file->ReadAt(0, aligned + 1, 512, done, error));
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
    std::free(aligned);
}

// A media test's file (the write scan's "Test.tmp") must be read back from the medium: a read
// from the page cache would compare the data with itself.
TEST_F(LinuxFiles, AnUncachedFileIsOpenedWithODirectWhereTheFileSystemTakesIt) {
    const int probe = ::open(path.c_str(), O_RDONLY | O_DIRECT);
    if (probe < 0) GTEST_SKIP() << "this file system takes no O_DIRECT";
    ::close(probe);
    // The earlier backend is kept so that it can be put back once the handle is closed.
    const auto previous = InstallBackend(MakeLinuxBackendAt(HostPaths{}));
    const HANDLE file = CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                   OPEN_EXISTING, FILE_FLAG_NO_BUFFERING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The descriptor that names the file, and its open flags as the kernel reports them.
    std::string flags;
    // The scan must run before CloseHandle, because a closed descriptor has no entry here.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With an error code, an unreadable link yields an empty path that does not match, instead
        // of throwing.
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) != std::filesystem::path(path))
            continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(info, line);)
            if (line.rfind("flags:", 0) == 0) flags = line.substr(6);
    }
    CloseHandle(file);
    InstallBackend(previous);
    // std::stoul throws on an empty string, so this stops the test first; base 8 matches the octal
    // that fdinfo prints.
    ASSERT_FALSE(flags.empty());
    EXPECT_NE(std::stoul(flags, nullptr, 8) & O_DIRECT, 0u);
}

TEST(FileErrors, TheSystemsNumbersStandForTheErrnoOfAFileCall) {
    const std::pair<int, std::uint32_t> cases[] = {
        {ENOSPC, ERROR_DISK_FULL},
        {EEXIST, ERROR_FILE_EXISTS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EIO, ERROR_IO_DEVICE},
        {EROFS, ERROR_WRITE_PROTECT},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {ETIMEDOUT, ERROR_SEM_TIMEOUT},
        {EXDEV, ERROR_GEN_FAILURE},
    };
    // The errno is added to the message because a failed row does not end the loop.
    for (const auto& [errnoValue, error] : cases)
        EXPECT_EQ(FileErrorFromErrno(errnoValue), error) << errnoValue;
}

}  // namespace
