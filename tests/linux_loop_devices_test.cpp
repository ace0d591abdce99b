// The in-use guard on this machine's own loop devices: each test makes its image files in a
// temporary folder and its own loop devices, and detaches them again; no other device is touched.
// Commands go to a scripted SG_IO, so that a test sees whether one would have been sent. Needs
// root and loop devices; without them each test says so and skips.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/swap.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/ioctl_blocks.h"
#include "platform/linux/linux_backend.h"
#include "platform/platform.h"
#include "tests/support/loop_lab.h"
#include "tests/support/mount_table_turn.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using namespace platform::linuxhost;
using testsupport::LoopLab;
using testsupport::RunQuietly;

// Why the tests cannot run here; empty when they can.
std::string MissingPrerequisite() {
    if (::geteuid() != 0) return "not root: loop devices cannot be set up";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "no /dev/loop-control";
    if (std::system("command -v mke2fs >/dev/null 2>&1 && command -v mkswap >/dev/null 2>&1") != 0)
        return "mke2fs or mkswap is missing";
    return {};
}

// Counts the commands that reached SG_IO and answers each with GOOD status.
struct CountedSgIo {
    int sent = 0;
    SgIoCall Call() {
        return [this](int, sg_io_hdr_t&) {
            ++sent;
            return 0;
        };
    }
};

std::uint8_t g_sector[512];

AtaRequest WriteOneSector() {
    AtaRequest request;
    request.current[kCount] = 1;
    request.current[kDevice] = 0x40;
    request.current[kCommand] = 0x35;  // WRITE DMA EXT
    request.lba48 = true;
    request.dma = true;
    request.direction = DataDirection::Out;
    request.length = sizeof g_sector;
    request.data = g_sector;
    return request;
}

class LoopDeviceGuard : public testing::Test {
  protected:
    void SetUp() override {
        if (const std::string missing = MissingPrerequisite(); !missing.empty())
            GTEST_SKIP() << missing;
        lab = std::make_unique<LoopLab>(
            testing::UnitTest::GetInstance()->current_test_info()->name());
        backend = MakeLinuxBackendAt(HostPaths{}, sgIo.Call());
    }

    std::unique_ptr<Device> Open(const std::string& device) {
        std::uint32_t error = 0;
        return backend->Open(device, GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, error);
    }

    // Sends one WRITE DMA EXT; false with the error when the device refuses it.
    bool Write(Device& device, std::uint32_t& error) {
        AtaRequest request = WriteOneSector();
        AtaResult result;
        error = 0;
        return device.ExecuteAta(request, result, error);
    }

    // First, so that it is given up only after the lab has undone its mounts and namespaces.
    testsupport::MountTableTurn turn;
    CountedSgIo sgIo;
    std::unique_ptr<LoopLab> lab;
    std::shared_ptr<Backend> backend;
};

struct InUseCase {
    const char* name;
    // Puts a loop device to use; returns it, empty when it could not be set up.
    std::function<std::string(LoopLab&)> prepare;
    DiskUse use;
};

class LoopDeviceInUse : public LoopDeviceGuard, public testing::WithParamInterface<InUseCase> {};

TEST_P(LoopDeviceInUse, IsRefusedBeforeAnyCommandReachesIt) {
    const std::string device = GetParam().prepare(*lab);
    ASSERT_FALSE(device.empty()) << "the loop device could not be put to use";
    std::unique_ptr<Device> opened = Open(device);
    ASSERT_NE(opened, nullptr) << device;
    std::uint32_t error = 0;
    EXPECT_FALSE(Write(*opened, error)) << device;
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(sgIo.sent, 0);
    EXPECT_EQ(static_cast<int>(backend->DiskInUse(device)), static_cast<int>(GetParam().use))
        << device;
}

INSTANTIATE_TEST_SUITE_P(
    LoopDevices, LoopDeviceInUse,
    testing::Values(InUseCase{"Mounted",
                              [](LoopLab& lab) {
                                  const std::string loop = lab.NewLoopDevice("mounted");
                                  return lab.MakeFileSystem(loop) && !lab.Mount(loop).empty()
                                             ? loop
                                             : std::string();
                              },
                              DiskUse::Mounted},
                    InUseCase{"Swap",
                              [](LoopLab& lab) {
                                  const std::string loop = lab.NewLoopDevice("swap");
                                  return lab.SwapOn(loop) ? loop : std::string();
                              },
                              DiskUse::Swap},
                    InUseCase{"BackingAMountedLoopDevice",
                              [](LoopLab& lab) {
                                  const std::string lower = lab.NewLoopDevice("lower");
                                  const std::string upper = lab.Attach(lower);
                                  return !upper.empty() && lab.MakeFileSystem(upper) &&
                                                 !lab.Mount(upper).empty()
                                             ? lower
                                             : std::string();
                              },
                              DiskUse::Held},
                    InUseCase{"MountedOnlyInAnotherMountNamespace",
                              [](LoopLab& lab) {
                                  const std::string loop = lab.NewLoopDevice("elsewhere");
                                  return lab.MakeFileSystem(loop) &&
                                                 lab.MountInAnotherNamespace(loop)
                                             ? loop
                                             : std::string();
                              },
                              DiskUse::Claimed},
                    InUseCase{"LazilyUnmountedWithAFileOpen",
                              [](LoopLab& lab) {
                                  const std::string loop = lab.NewLoopDevice("lazy");
                                  if (!lab.MakeFileSystem(loop)) return std::string();
                                  const std::string at = lab.Mount(loop);
                                  return !at.empty() && lab.UnmountLazilyWithAFileOpen(at)
                                             ? loop
                                             : std::string();
                              },
                              DiskUse::Claimed}),
    [](const testing::TestParamInfo<InUseCase>& info) { return std::string(info.param.name); });

TEST_F(LoopDeviceGuard, AFreeLoopDeviceTakesTheCommand) {
    const std::string device = lab->NewLoopDevice("free");
    ASSERT_FALSE(device.empty());
    std::unique_ptr<Device> opened = Open(device);
    ASSERT_NE(opened, nullptr);
    std::uint32_t error = 0;
    EXPECT_TRUE(Write(*opened, error)) << error;
    EXPECT_EQ(sgIo.sent, 1);
    EXPECT_EQ(backend->DiskInUse(device), DiskUse::Free);
}

TEST_F(LoopDeviceGuard, AMountMadeWhileTheDeviceIsOpenRefusesTheNextCommand) {
    const std::string device = lab->NewLoopDevice("later");
    ASSERT_FALSE(device.empty());
    ASSERT_TRUE(lab->MakeFileSystem(device));
    std::unique_ptr<Device> opened = Open(device);
    ASSERT_NE(opened, nullptr);
    std::uint32_t error = 0;
    ASSERT_TRUE(Write(*opened, error));
    ASSERT_EQ(sgIo.sent, 1);

    const std::string at = lab->Mount(device);
    ASSERT_FALSE(at.empty());
    EXPECT_FALSE(Write(*opened, error));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(sgIo.sent, 1);

    ASSERT_EQ(::umount2(at.c_str(), 0), 0);
    EXPECT_TRUE(Write(*opened, error)) << error;
    EXPECT_EQ(sgIo.sent, 2);
}

// What no table of this program's shows: a mount in another mount namespace and another
// program's exclusive open, made after the first command of a run. The guard decides again once
// its decision is 250 ms old, so the first write after that is refused before it reaches the
// device, and every later one too.
struct TakenLaterCase {
    const char* name;
    std::function<bool(LoopLab&, const std::string&)> take;
};

void PrintTo(const TakenLaterCase& c, std::ostream* os) {
    *os << c.name;
}

class LoopDeviceTakenDuringARun : public LoopDeviceGuard,
                                  public testing::WithParamInterface<TakenLaterCase> {};

TEST_P(LoopDeviceTakenDuringARun, RefusesTheNextWriteOnceTheDecisionIs250MsOld) {
    const std::string device = lab->NewLoopDevice("taken");
    ASSERT_FALSE(device.empty());
    ASSERT_TRUE(lab->MakeFileSystem(device));
    std::unique_ptr<Device> opened = Open(device);
    ASSERT_NE(opened, nullptr);
    std::uint32_t error = 0;
    ASSERT_TRUE(Write(*opened, error)) << error;
    ASSERT_EQ(sgIo.sent, 1);

    ASSERT_TRUE(GetParam().take(*lab, device)) << "the loop device could not be taken";
    std::this_thread::sleep_for(std::chrono::milliseconds(260));
    for (int command = 0; command < 3; ++command) {
        error = 0;
        EXPECT_FALSE(Write(*opened, error)) << command;
        EXPECT_EQ(error, ERROR_ACCESS_DENIED) << command;
    }
    EXPECT_EQ(sgIo.sent, 1);
    EXPECT_EQ(backend->DiskInUse(device), DiskUse::Claimed);
}

INSTANTIATE_TEST_SUITE_P(
    LoopDevices, LoopDeviceTakenDuringARun,
    testing::Values(TakenLaterCase{"MountedInAnotherNamespace",
                                   [](LoopLab& lab, const std::string& device) {
                                       return lab.MountInAnotherNamespace(device);
                                   }},
                    TakenLaterCase{"ClaimedByAnotherProcess",
                                   [](LoopLab& lab, const std::string& device) {
                                       return lab.ClaimInAnotherProcess(device);
                                   }}),
    [](const testing::TestParamInfo<TakenLaterCase>& info) {
        return std::string(info.param.name);
    });

// In a mount namespace of its own no other program's mount reaches the table, so the count of
// decisions is exact. Runs in a child process (a namespace is changed by a single thread).
TEST_F(LoopDeviceGuard, DecidesAgainWhenTheKernelSignalsAChangeOfTheMountTable) {
    const std::string device = lab->NewLoopDevice("signal");
    const std::string folder = lab->Image("placeholder");
    ASSERT_FALSE(device.empty());
    const std::string mountPoint = fs::path(folder).parent_path() / "tmpfs";
    fs::create_directories(mountPoint);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 10;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(code);
        int asked = 0;
        CountedSgIo sent;
        auto counting = [&asked](const std::string& node, const std::string& number) {
            ++asked;
            return ProbeNodeClaim(node, number);
        };
        auto guarded = MakeLinuxBackendAt(HostPaths{}, sent.Call(), counting);
        std::uint32_t error = 0;
        std::unique_ptr<Device> opened =
            guarded->Open(device, GENERIC_READ | GENERIC_WRITE, 0, error);
        AtaRequest request = WriteOneSector();
        AtaResult result;
        const auto write = [&] { return opened && opened->ExecuteAta(request, result, error); };
        // The decision is made no earlier than this; one 250 ms old is made again anyway.
        const auto decided = std::chrono::steady_clock::now();
        const auto young = [&decided] {
            return std::chrono::steady_clock::now() - decided < std::chrono::milliseconds(250);
        };
        code = !write() ? 11 : asked != 1 ? 12 : 0;
        for (int command = 0; code == 0 && command < 5; ++command)
            if (!write() || (asked != 1 && young())) code = 13;
        const int before = asked;
        if (code == 0 && ::mount("none", mountPoint.c_str(), "tmpfs", 0, nullptr) != 0) code = 14;
        if (code == 0 && (!write() || asked != before + 1)) code = 15;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: no namespace of its own, 11: the first write failed, 12: not one decision, "
           "13: decided again within 250 ms without a change, 14: no tmpfs, 15: no new decision "
           "after it";
}

}  // namespace

// The flags of this process's descriptors open on `node` (each as fdinfo prints them, in octal).
std::vector<long> OpenFlagsOf(const std::string& node) {
    std::vector<long> flags;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) != node) continue;
        FILE* info =
            std::fopen(("/proc/self/fdinfo/" + entry.path().filename().string()).c_str(), "r");
        if (info == nullptr) continue;
        char line[128];
        while (std::fgets(line, sizeof line, info) != nullptr) {
            long value = 0;
            if (std::sscanf(line, "flags: %lo", &value) == 1) flags.push_back(value);
        }
        std::fclose(info);
    }
    return flags;
}

TEST_F(LoopDeviceGuard, ADiskOpensForDirectTransfersAndAnOrdinaryFileKeepsThePageCache) {
    const std::string device = lab->NewLoopDevice("direct");
    ASSERT_FALSE(device.empty());
    const std::size_t before = OpenFlagsOf(device).size();  // the lab's own, if it keeps one
    {
        std::unique_ptr<Device> opened = Open(device);
        ASSERT_NE(opened, nullptr);
        const std::vector<long> flags = OpenFlagsOf(device);
        ASSERT_EQ(flags.size(), before + 1);
        EXPECT_EQ(
            std::count_if(flags.begin(), flags.end(), [](long f) { return (f & O_DIRECT) != 0; }),
            1);
    }
    EXPECT_EQ(OpenFlagsOf(device).size(), before) << "the device's descriptor is closed with it";

    // A node that is an ordinary file (as in a test's device tree) on a file system that takes
    // O_DIRECT: the open may carry the flag, the device must not keep it.
    const fs::path file = fs::path(device).filename();
    const std::string image = (fs::temp_directory_path() / ("tarvolin-node-" + file.string()));
    { std::ofstream(image) << std::string(4096, '\0'); }
    {
        std::unique_ptr<Device> opened = Open(image);
        if (opened != nullptr) {
            const std::vector<long> flags = OpenFlagsOf(image);
            ASSERT_EQ(flags.size(), 1u);
            EXPECT_EQ(flags[0] & O_DIRECT, 0);
        }
    }
    fs::remove(image);
}
