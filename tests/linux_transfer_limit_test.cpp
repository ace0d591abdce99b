// The linux backend's transfer limit, from fake sysfs trees, and what the drive layer makes of
// it and of the kernel's residual count: SG_IO calls are scripted, no device is opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/linux_device.h"
#include "platform/linux/transfer_limit.h"
#include "platform/platform.h"
#include "tests/support/fake_backend.h"
#include "tests/support/reply_lines.h"
#include "tests/support/sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::linuxhost::OpenedNode;
using platform::linuxhost::QueueLimits;

// Passed to TransferLimitOf as the page size, so the expected byte counts in its cases do not
// follow the page size of the machine that runs the tests.
constexpr std::uint32_t kPage = 4096;

class SysfsTree : public ::testing::Test {
  protected:
    void Write(const std::string& relative, const std::string& text) {
        folder_.Write(relative, text);
    }
    // The parent folders have to be made first, because creating a symlink does not create them.
    // The target is stored as given and may be missing at that time.
    void Link(const std::string& relative, const fs::path& target) {
        fs::create_directories((Root() / relative).parent_path());
        fs::create_directory_symlink(target, Root() / relative);
    }
    // A disk as sysfs shows it: its queue, one partition, and the links by device number.
    void Disk(const std::string& name, const std::string& major, const std::string& hwKb,
              const std::string& segments, const std::string& segmentSize) {
        // Each value is written as sysfs prints it, as decimal text with a newline, so the code
        // under test has to parse it rather than receive a number.
        Write("sys/block/" + name + "/queue/max_hw_sectors_kb", hwKb + "\n");
        Write("sys/block/" + name + "/queue/max_segments", segments + "\n");
        Write("sys/block/" + name + "/queue/max_segment_size", segmentSize + "\n");
        // The partition's folder lies inside the disk's folder and gets no queue of its own, so a
        // lookup that starts at the partition has to climb to the disk to find the limits.
        Write("sys/block/" + name + "/" + name + "1/partition", "1\n");
        // Minor 0 stands for the whole disk and minor 1 for its partition: with name sda and major
        // 8, 8:0 leads to sys/block/sda and 8:1 to sys/block/sda/sda1.
        Link("sys/dev/block/" + major + ":0", Root() / "sys/block" / name);
        Link("sys/dev/block/" + major + ":1", Root() / "sys/block" / name / (name + "1"));
    }
    fs::path Root() const { return folder_.Path(); }
    std::string Sys() const { return (Root() / "sys").string(); }

  private:
    testsupport::TempFolder folder_;
};

// Builds the description of an opened node from plain text, so a lookup can be tested without
// opening a node or owning such a device.
OpenedNode Node(OpenedNode::Kind kind, const std::string& majorMinor, const std::string& path) {
    OpenedNode node;
    node.kind = kind;
    node.majorMinor = majorMinor;
    node.path = path;
    return node;
}

// The expected value is the smaller of two byte counts. For {32767, 168, 65536} the hardware
// allows 32767 * 1024 = 33553408 bytes, but 167 segments of one 4096-byte page give 684032, which
// wins. With 2048-byte segments the second count is 127 * 2048 = 260096. A zero field is unknown
// and does not limit, and a single segment is not reduced to none.
TEST(TransferLimitOf, IsTheSmallerOfTheHardwareLimitAndAPagePerSegmentLessOne) {
    struct Case {
        const char* what;
        QueueLimits limits;
        // Zero here means that no limit is known, not that nothing may be transferred.
        std::uint32_t bytes;
    };
    const Case cases[] = {
        {"the lab's AHCI disk: 128 KiB", {128, 168, 65536}, 131072},
        {"a desktop AHCI disk: 167 pages of 168 segments", {32767, 168, 65536}, 684032},
        {"a segment smaller than a page counts as one segment", {32767, 128, 2048}, 260096},
        {"an odd kibibyte count stays whole", {127, 0, 0}, 130048},
        {"one segment still carries one segment", {0, 1, 0}, 4096},
        {"nothing known is no limit", {0, 0, 0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::linuxhost::TransferLimitOf(c.limits, kPage), c.bytes) << c.what;
}

TEST_F(SysfsTree, EveryNodeOfADiskFindsTheQueueOfThatDisk) {
    Disk("sda", "8", "128", "168", "65536");
    // A generic node's number leads to a SCSI device, not to a disk. The disk is found by the name
    // of the entry below device/block, here sda.
    Link("sys/dev/char/21:0/device/block/sda", Root() / "sys/block/sda");
    Write("sys/dev/char/21:1/device/vendor", "QEMU\n");  // a SCSI device without a disk
    struct Case {
        const char* what;
        OpenedNode node;
        std::uint64_t hwKb;
    };
    const Case cases[] = {
        {"a whole disk", Node(OpenedNode::Kind::Block, "8:0", "/dev/sda"), 128},
        {"a partition", Node(OpenedNode::Kind::Block, "8:1", "/dev/sda1"), 128},
        {"a SCSI generic node", Node(OpenedNode::Kind::Character, "21:0", "/dev/sg0"), 128},
        {"a fake node by its name", Node(OpenedNode::Kind::Other, "", "/tmp/dev/sda"), 128},
        {"a fake partition by its name", Node(OpenedNode::Kind::Other, "", "/tmp/dev/sda1"), 128},
        {"a generic node without a disk", Node(OpenedNode::Kind::Character, "21:1", "/dev/sg1"), 0},
        {"a number sysfs does not show", Node(OpenedNode::Kind::Block, "9:0", "/dev/md0"), 0},
    };
    // Sys() takes the place of the real /sys. A node whose disk cannot be found must give zero
    // limits, which TransferLimitOf treats as no limit.
    for (const Case& c : cases)
        EXPECT_EQ(platform::linuxhost::ReadQueueLimits(Sys(), c.node).maxHwSectorsKb, c.hwKb)
            << c.what;
    EXPECT_EQ(platform::linuxhost::ReadQueueLimits(Sys(), cases[0].node).maxSegments, 168u);
    EXPECT_EQ(platform::linuxhost::ReadQueueLimits(Sys(), cases[0].node).maxSegmentSize, 65536u);
}

// Counts what a device asks of its node's services; each answer is fixed.
struct CountingServices final : platform::linuxhost::NodeServices {
    // The interface's methods are const, so the counters must be mutable for a query to be able to
    // record itself.
    mutable int guards = 0, controls = 0, limits = 0;
    mutable std::string node;  // the path of the node last asked about
    platform::linuxhost::InUseCheck GuardFor(const OpenedNode& opened) const override {
        ++guards;
        node = opened.path;
        // Answers that the disk is not in use, which lets the write in the test below go through.
        return [] { return false; };
    }
    platform::linuxhost::StorageControls ControlsFor(const OpenedNode& opened) const override {
        ++controls;
        node = opened.path;
        return
            [](int, std::uint32_t, void*, std::uint32_t, std::uint32_t* returned, std::uint32_t&) {
                // The caller may pass no place for the returned count, so the pointer is tested
                // before it is written.
                if (returned != nullptr) *returned = 0;
                return true;
            };
    }
    std::uint32_t TransferLimitFor(int, const OpenedNode& opened) const override {
        ++limits;
        node = opened.path;
        return 131072u;
    }
};

// An open that sends only queries pays for none of them; each is made at its first need, once.
TEST(LinuxDeviceServices, AreMadeOnceAndOnlyWhenFirstNeeded) {
    // Shared ownership lets the test go on reading the counters while the device holds the same
    // object.
    auto services = std::make_shared<CountingServices>();
    // The descriptor is -1 because nothing is opened: the scripted call ignores it, leaves the
    // header as it is and returns 0, which the device takes as success.
    platform::linuxhost::LinuxDevice device(
        -1, [](int, sg_io_hdr_t&) { return 0; }, services,
        OpenedNode{OpenedNode::Kind::Block, "8:0", "/dev/sda"});
    std::uint8_t sector[512] = {};
    // Sends a one-sector command whose 512-byte buffer serves both directions. Request and result
    // are made anew for each call, so no state passes between steps except what the device itself
    // keeps.
    const auto send = [&](std::uint8_t command, platform::DataDirection direction) {
        platform::AtaRequest request;
        request.current[platform::kCount] = 1;
        request.current[platform::kCommand] = command;
        request.direction = direction;
        request.length = sizeof sector;
        request.data = sector;
        platform::AtaResult result;
        std::uint32_t error = 0;
        return device.ExecuteAta(request, result, error);
    };
    ASSERT_TRUE(send(0xEC, platform::DataDirection::In));  // IDENTIFY DEVICE
    // The sum also covers the constructor: neither making the device nor sending a query may have
    // asked for a service.
    EXPECT_EQ(services->guards + services->controls + services->limits, 0);

    struct Step {
        const char* what;
        std::function<void()> ask;
        // A pointer to member lets each row name the counter it expects to move, so one loop can
        // check all three services.
        int CountingServices::*count;
    };
    const Step steps[] = {
        {"a write", [&] { EXPECT_TRUE(send(0x30, platform::DataDirection::Out)); },
         &CountingServices::guards},
        {"a control",
         [&] {
             std::uint32_t returned = 0, error = 0;
             EXPECT_TRUE(device.OtherIoControl(0x70000, nullptr, 0, &returned, error));
         },
         &CountingServices::controls},
        {"the transfer limit", [&] { EXPECT_EQ(device.MaximumTransferLength(), 131072u); },
         &CountingServices::limits},
    };
    for (const Step& step : steps) {
        // Asking twice and still counting one shows that the device keeps the first answer instead
        // of asking its services again.
        step.ask();
        step.ask();
        EXPECT_EQ((*services).*step.count, 1) << step.what;
        EXPECT_EQ(services->node, "/dev/sda") << step.what;
    }
    // Each counter was 1 right after its own step, so a total of 3 shows that no later step asked
    // again for a service of an earlier one.
    EXPECT_EQ(services->guards + services->controls + services->limits, 3);
}

// ---------------------------------------------------------------------------------------------
// The backend and the drive layer on a fake machine with a scripted kernel

struct SgCall {
    // The length comes from the SG_IO header, while the address and sector count are decoded from
    // the command block. A test can therefore check that both agree, such as 131072 bytes and 256
    // sectors of 512.
    std::uint32_t length = 0;
    std::uint64_t lba = 0;
    std::uint32_t sectors = 0;
};

// Joins the drive layer, the platform calls and the Linux backend over the fake tree, and replaces
// just the SG_IO call. The script logs each command in calls and moves at most received bytes, so
// a test sets received before it reads and inspects calls afterwards.
class ScriptedKernel : public SysfsTree {
  protected:
    void SetUp() override {
        SysfsTree::SetUp();
        // The 128 KiB hardware limit is below the 684032 bytes that 168 segments allow with
        // 4096-byte pages, so it decides the command size in these tests.
        Disk("sda", "8", "128", "168", "65536");
        Write("dev/sda", "");  // stands for the device node
        Write("proc/mountinfo", "");
        platform::linuxhost::HostPaths paths;
        paths.sysRoot = Sys();
        paths.devRoot = (Root() / "dev").string();
        paths.mountinfoPath = (Root() / "proc/mountinfo").string();
        paths.swapsPath = (Root() / "proc/swaps").string();
        auto script = [this](int, sg_io_hdr_t& header) {
            const auto* cdb = header.cmdp;
            SgCall call;
            call.length = header.dxfer_len;
            // The 16-byte ATA pass-through block does not store the address in order: bytes 8, 10
            // and 12 hold its low three bytes, and 7, 9 and 11 its high three. For LBA 0x10100,
            // bytes 10 and 12 are both 1 and the others are 0.
            call.lba = std::uint64_t{cdb[7]} << 24 | std::uint64_t{cdb[8]} |
                       std::uint64_t{cdb[9]} << 32 | std::uint64_t{cdb[10]} << 8 |
                       std::uint64_t{cdb[11]} << 40 | std::uint64_t{cdb[12]} << 16;
            // The sector count is 16 bits wide with its high byte first: 256 sectors arrive as 1
            // in byte 5 and 0 in byte 6.
            call.sectors = static_cast<std::uint32_t>(cdb[5] << 8 | cdb[6]);
            calls.push_back(call);
            // Fills no more than the bytes the kernel is said to have moved, so the rest of the
            // caller's buffer keeps its old content, as after a real short transfer.
            if (header.dxfer_direction == SG_DXFER_FROM_DEV && received > 0)
                std::memset(header.dxferp, 0xA5, std::min<std::uint32_t>(received, call.length));
            header.status = 0;
            // The residual is the part that was not moved: with received at 65536, a 131072-byte
            // command leaves 65536. The default of UINT32_MAX is clipped to the length and leaves
            // 0. Status and return value report success either way, so the residual is the one
            // sign of a short transfer.
            header.resid = static_cast<int>(call.length - std::min(received, call.length));
            return 0;
        };
        // The backend must be in place before CreateFile, which opens the drive through it. The
        // one it replaces is kept for TearDown.
        previous = platform::InstallBackend(platform::linuxhost::MakeLinuxBackendAt(paths, script));
        handle = platform::CreateFile("\\\\.\\PhysicalDrive0",
                                      platform::GENERIC_READ | platform::GENERIC_WRITE,
                                      platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
        ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        // The handle is closed while the backend that opened it is still installed.
        platform::CloseHandle(handle);
        platform::InstallBackend(previous);
        SysfsTree::TearDown();
    }

    std::uint8_t Read(std::uint32_t bytes, std::uint64_t lba, std::uint8_t* buffer) {
        // The drive layer takes a byte offset, so the sector address is multiplied by 512: LBA
        // 0x10000 becomes 33554432.
        return device.ReadFileATA(handle, reply, nullptr, 0, 0, 60, 1, 0, bytes,
                                  static_cast<std::int64_t>(lba * 512), buffer, 0, 0, 0, nullptr,
                                  nullptr);
    }

    std::vector<SgCall> calls;
    std::uint32_t received = UINT32_MAX;  // bytes the kernel moves per call
    std::shared_ptr<platform::Backend> previous;
    platform::HANDLE handle = platform::INVALID_HANDLE_VALUE;
    // The drive object asks a machine for its libraries when it is made, before SetUp.
    testsupport::ScopedBackend beforeSetUp{std::make_shared<testsupport::FakeBackend>()};
    // Members are constructed in order of declaration, so this must stay below beforeSetUp, whose
    // backend has to be installed when the drive object is made.
    DiskDevice device{""};
    ReplyLog reply;
};

TEST_F(ScriptedKernel, AReadReachesA128KiBQueueInCommandsOf128KiB) {
    std::uint32_t limit = 0;
    ASSERT_TRUE(platform::GetMaximumTransferLength(handle, &limit));
    EXPECT_EQ(limit, 131072u);

    std::vector<std::uint8_t> buffer(524288);
    // 524288 bytes divided by the 131072-byte limit make four commands. They must follow on
    // without gap or overlap, at LBAs 0x10000, 0x10100, 0x10200 and 0x10300.
    ASSERT_EQ(Read(524288, 0x10000, buffer.data()), kExecutionPass);
    ASSERT_EQ(calls.size(), 4u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].length, 131072u) << i;
        EXPECT_EQ(calls[i].lba, 0x10000 + 256 * i) << i;
        EXPECT_EQ(calls[i].sectors, 256u) << i;
    }
}

TEST_F(ScriptedKernel, AGoodStatusWithTheWholeTransferResidualIsAFailureNotOldData) {
    // The script now reports success with a residual of 131072, the whole length, and leaves the
    // buffer untouched. The read has to fail although the status is good.
    received = 0;
    std::vector<std::uint8_t> buffer(131072, 0x77);
    EXPECT_EQ(Read(131072, 64, buffer.data()), kAtaDirectDataMissing);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(testsupport::HasLine(reply, "Short Transfer : 0 Of 131072 Bytes Received", 255));
}

TEST_F(ScriptedKernel, AShortReadEndsTheTransferAtTheCommandThatCameUpShort) {
    // Half of the first 131072-byte command arrives. The read must stop there, because sending the
    // other three commands would leave a hole of 65536 bytes in the data.
    received = 65536;
    std::vector<std::uint8_t> buffer(524288);
    EXPECT_EQ(Read(524288, 0, buffer.data()), kAtaDirectDataMissing);
    EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
