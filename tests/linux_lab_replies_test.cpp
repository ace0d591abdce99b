// The linux backend's reading of SG_IO replies, on the very bytes the emulated-disk lab's kernel
// (Debian 12, 6.1, libata over qemu's AHCI disk and usb-storage) returned: the lab probe prints
// them as its "SEEN" lines (scripts/disk-lab-test.sh); READ LOG EXT, which the drive layer never
// sends, as the lab's reference probe printed it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/backend.h"
#include "platform/ioctl_blocks.h"
#include "platform/linux/sg_ata_command.h"
#include "platform/platform.h"

namespace {

using namespace platform;
using namespace platform::linuxhost;

using Bytes = std::vector<std::uint8_t>;
using TaskFile = std::array<std::uint8_t, 8>;

constexpr std::uint8_t kCheckCondition = 0x02;
constexpr std::uint16_t kDriverSense = 0x08;

struct Lab {
    AtaRequest request;
    Bytes data;
    AtaResult result;
    std::uint32_t error = 0;

    Lab(TaskFile current, DataDirection direction, std::uint32_t length, bool lba48 = false) {
        std::copy(current.begin(), current.end(), request.current);
        request.direction = direction;
        request.length = length;
        request.lba48 = lba48;
        data.resize(length);
        request.data = length > 0 ? data.data() : nullptr;
    }

    // The kernel's answer: CHECK CONDITION with sense, `resid` bytes not moved.
    bool Judge(const Bytes& sense, int resid) {
        SgReply reply;
        reply.status = kCheckCondition;
        reply.driverStatus = kDriverSense;
        reply.resid = resid;
        reply.sense = sense.data();
        reply.senseCapacity = 96;
        reply.senseWritten = static_cast<int>(sense.size());
        return JudgeAtaReply(request, reply, result, error);
    }

    TaskFile Current() const {
        TaskFile registers;
        std::copy(std::begin(result.current), std::end(result.current), registers.begin());
        return registers;
    }
};

TEST(LinuxLabReplies, AbortedVendorCommandBlockInThe61FixedLayoutCompletesWithErrAndAbrt) {
    // Vendor command block FFh/FCh, aborted: error 04h in byte 8, status 41h in byte 9.
    Lab lab({0xFC, 0x01, 0x00, 0x00, 0x00, 0x40, 0xFF, 0x00}, DataDirection::Out, 512);
    const Bytes sense = {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x04,
                         0x41, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    ASSERT_TRUE(lab.Judge(sense, 0));
    EXPECT_EQ(lab.Current(), (TaskFile{0x04, 0x01, 0x00, 0x00, 0x00, 0x40, 0x41, 0x00}));
}

TEST(LinuxLabReplies, IdentifyWithDrqLeftSetIsAGoodCommandWhenAllDataArrived) {
    Lab lab({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00}, DataDirection::In, 512);
    const Bytes sense = {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                         0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    ASSERT_TRUE(lab.Judge(sense, 0));
    EXPECT_EQ(lab.Current()[kCommand], 0x50);
    EXPECT_EQ(lab.Current()[kFeatures], 0x00);
    EXPECT_EQ(lab.result.transferred, 512u);
}

TEST(LinuxLabReplies, DrqLeftSetWithDataMissingFailsTheCall) {
    Lab lab({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00}, DataDirection::In, 512);
    const Bytes sense = {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                         0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_FALSE(lab.Judge(sense, 512));
    EXPECT_EQ(lab.error, static_cast<std::uint32_t>(ERROR_IO_DEVICE));
}

TEST(LinuxLabReplies, SmartEnableReturnsItsRegistersAsRecoveredErrorDescriptor) {
    Lab lab({0xD8, 0x00, 0x00, 0x4F, 0xC2, 0x00, 0xB0, 0x00}, DataDirection::None, 0);
    const Bytes sense = {0x72, 0x01, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x0E, 0x09, 0x0C, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0x50};
    ASSERT_TRUE(lab.Judge(sense, 0));
    EXPECT_EQ(lab.Current(), (TaskFile{0x00, 0x00, 0x00, 0x4F, 0xC2, 0x00, 0x50, 0x00}));
}

TEST(LinuxLabReplies, AbortedReadLogExtKeepsTheLbaLowByteThe61LayoutStillCarries) {
    // READ LOG EXT of log 30h: extend flag in byte 16, LBA low in byte 17; the kernel reports
    // 18 bytes, so LBA mid and high are lost and read as 0.
    Lab lab({0x00, 0x01, 0x30, 0x00, 0x00, 0x00, 0x2F, 0x00}, DataDirection::In, 512, true);
    const Bytes sense = {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x04,
                         0x41, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0x30};
    ASSERT_TRUE(lab.Judge(sense, 512));
    EXPECT_EQ(lab.Current(), (TaskFile{0x04, 0x01, 0x30, 0x00, 0x00, 0x00, 0x41, 0x00}));
    EXPECT_EQ(lab.result.transferred, 0u);
}

TEST(LinuxLabReplies, UsbStorageRefusingAtaPassThroughFailsAsNotSupported) {
    // qemu's usb-storage: ILLEGAL REQUEST, invalid operation code, nothing transferred.
    Lab lab({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00}, DataDirection::In, 512);
    const Bytes sense = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                         0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_FALSE(lab.Judge(sense, 512));
    EXPECT_EQ(lab.error, static_cast<std::uint32_t>(ERROR_NOT_SUPPORTED));
}

}  // namespace
