// Commands that can destroy data never reach a disk that holds a mounted volume, swap space or a
// stacked device. No test opens a device: sysfs, /dev, the mount table and the swap list are
// fakes in a temporary folder, and SG_IO is scripted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/linux_device.h"
#include "platform/linux/write_guard.h"
#include "platform/platform.h"
#include "tests/support/scripted_claims.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using namespace platform::linuxhost;

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// ATA commands

struct AtaCase {
    // Also becomes the last part of the test's name through the generators below, so it must be
    // unique within its suite and hold just letters, digits or underscores.
    const char* name;
    std::uint8_t command;
    // 16 bits wide, the high byte being the one that 48-bit commands add: 0x0112 is low byte 0x12
    // with a high byte of 1.
    std::uint16_t features;
    bool destructive;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures; without it a
// case would be shown as raw bytes. It must stay in the namespace of AtaCase.
void PrintTo(const AtaCase& c, std::ostream* os) {
    *os << c.name;
}

class AtaCommandClass : public testing::TestWithParam<AtaCase> {};

TEST_P(AtaCommandClass, IsDestructiveExactlyForCommandsThatCanChangeOrEraseData) {
    EXPECT_EQ(IsDestructiveAtaCommand(GetParam().command, GetParam().features),
              GetParam().destructive);
}

// Some command bytes cover both queries and destructive subcommands, so features decide: 0xB4 with
// 0x0012 erases blocks, while 0xB4 with 0x0000 in the next list asks for the status. 0x0112 is no
// known subcommand and still counts as destructive, so within 0xB4 doubt leads to refusal. 0xF9
// counts as destructive even for its freeze lock.
INSTANTIATE_TEST_SUITE_P(
    Destructive, AtaCommandClass,
    testing::Values(
        AtaCase{"WriteSectors", 0x30, 0, true}, AtaCase{"WriteSectorsWithoutRetry", 0x31, 0, true},
        AtaCase{"WriteLong", 0x32, 0, true}, AtaCase{"WriteSectorsExt", 0x34, 0, true},
        AtaCase{"WriteDmaExt", 0x35, 0, true}, AtaCase{"WriteDmaQueuedExt", 0x36, 0, true},
        AtaCase{"SetMaxAddressExt", 0x37, 0, true},
        AtaCase{"CfaWriteSectorsWithoutErase", 0x38, 0, true},
        AtaCase{"WriteMultipleExt", 0x39, 0, true}, AtaCase{"WriteStreamDmaExt", 0x3A, 0, true},
        AtaCase{"WriteStreamExt", 0x3B, 0, true}, AtaCase{"WriteVerify", 0x3C, 0, true},
        AtaCase{"WriteDmaFuaExt", 0x3D, 0, true}, AtaCase{"WriteDmaQueuedFuaExt", 0x3E, 0, true},
        AtaCase{"ZeroExt", 0x44, 0, true}, AtaCase{"WriteUncorrectableExt", 0x45, 0x55, true},
        AtaCase{"WriteFpdmaQueued", 0x61, 0x08, true},
        AtaCase{"SendFpdmaQueuedTrim", 0x64, 0x01, true},
        AtaCase{"DataSetManagementTrim", 0x06, 0x01, true},
        AtaCase{"DataSetManagementXl", 0x07, 0x01, true},
        AtaCase{"DownloadMicrocode", 0x92, 0x07, true},
        AtaCase{"DownloadMicrocodeDma", 0x93, 0x0E, true},
        AtaCase{"ZacManagementOutResetWritePointer", 0x9F, 0x04, true},
        AtaCase{"CfaEraseSectors", 0xC0, 0, true}, AtaCase{"WriteMultiple", 0xC5, 0, true},
        AtaCase{"WriteDma", 0xCA, 0, true}, AtaCase{"WriteDmaWithoutRetry", 0xCB, 0, true},
        AtaCase{"WriteDmaQueued", 0xCC, 0, true},
        AtaCase{"CfaWriteMultipleWithoutErase", 0xCD, 0, true},
        AtaCase{"WriteMultipleFuaExt", 0xCE, 0, true},
        AtaCase{"SecuritySetPassword", 0xF1, 0, true}, AtaCase{"SecurityEraseUnit", 0xF4, 0, true},
        AtaCase{"SetMaxAddress", 0xF9, 0x00, true}, AtaCase{"SetMaxFreezeLock", 0xF9, 0x04, true},
        AtaCase{"SanitizeCryptoScramble", 0xB4, 0x0011, true},
        AtaCase{"SanitizeBlockErase", 0xB4, 0x0012, true},
        AtaCase{"SanitizeOverwrite", 0xB4, 0x0014, true},
        AtaCase{"SanitizeUnknownSubcommand", 0xB4, 0x0112, true},
        AtaCase{"DcoRestore", 0xB1, 0xC0, true}, AtaCase{"DcoSet", 0xB1, 0xC3, true},
        AtaCase{"DcoSetDma", 0xB1, 0xC5, true},
        AtaCase{"SetAccessibleMaxAddressExt", 0x78, 0x0001, true}),
    [](const testing::TestParamInfo<AtaCase>& info) { return std::string(info.param.name); });

// 0xB4, 0xB1 and 0x78 appear in the list above as well, told apart by features. The vendor-unique
// 0xFF passes with and without features, so an unfamiliar command byte is not refused for that
// reason alone. SECURITY ERASE PREPARE passes because it erases nothing by itself; the erase that
// has to follow it, 0xF4, counts as destructive.
INSTANTIATE_TEST_SUITE_P(
    Allowed, AtaCommandClass,
    testing::Values(
        AtaCase{"ReadSectors", 0x20, 0, false}, AtaCase{"ReadSectorsExt", 0x24, 0, false},
        AtaCase{"ReadDmaExt", 0x25, 0, false}, AtaCase{"ReadNativeMaxExt", 0x27, 0, false},
        AtaCase{"ReadLogExt", 0x2F, 0, false}, AtaCase{"ReadVerifySectors", 0x40, 0, false},
        AtaCase{"ReadFpdmaQueued", 0x60, 0x08, false}, AtaCase{"ReadMultiple", 0xC4, 0, false},
        AtaCase{"ReadDma", 0xC8, 0, false}, AtaCase{"SmartReadData", 0xB0, 0xD0, false},
        AtaCase{"SmartWriteLog", 0xB0, 0xD6, false}, AtaCase{"ReadBuffer", 0xE4, 0, false},
        AtaCase{"FlushCache", 0xE7, 0, false}, AtaCase{"FlushCacheExt", 0xEA, 0, false},
        AtaCase{"IdentifyDevice", 0xEC, 0, false}, AtaCase{"SetFeatures", 0xEF, 0x02, false},
        AtaCase{"SecurityUnlock", 0xF2, 0, false}, AtaCase{"SecurityErasePrepare", 0xF3, 0, false},
        AtaCase{"SecurityFreezeLock", 0xF5, 0, false},
        AtaCase{"SecurityDisablePassword", 0xF6, 0, false},
        AtaCase{"ReadNativeMaxAddress", 0xF8, 0, false}, AtaCase{"VendorUnique", 0xFF, 0, false},
        AtaCase{"VendorUniqueWithFeatures", 0xFF, 0x4B, false},
        AtaCase{"SanitizeStatusExt", 0xB4, 0x0000, false},
        AtaCase{"SanitizeFreezeLockExt", 0xB4, 0x0020, false},
        AtaCase{"SanitizeAntifreezeLockExt", 0xB4, 0x0040, false},
        AtaCase{"DcoIdentify", 0xB1, 0xC2, false}, AtaCase{"DcoFreezeLock", 0xB1, 0xC1, false},
        AtaCase{"GetNativeMaxAddressExt", 0x78, 0x0000, false},
        AtaCase{"CheckPowerMode", 0xE5, 0, false}),
    [](const testing::TestParamInfo<AtaCase>& info) { return std::string(info.param.name); });

AtaRequest Request(std::uint8_t command, std::uint8_t features, std::uint8_t featuresHigh,
                   bool lba48) {
    AtaRequest request;
    request.current[0] = features;
    request.current[6] = command;
    request.previous[0] = featuresHigh;
    request.lba48 = lba48;
    return request;
}

TEST(AtaRequestClass, TakesTheFeaturesHighByteOnlyWhenItIsSent) {
    // SANITIZE STATUS EXT with a stray high byte: a 28-bit request drops it, so the drive sees
    // the status query; a 48-bit one sends it, which makes an unknown subcommand.
    EXPECT_FALSE(IsDestructiveAta(Request(0xB4, 0x00, 0x01, false)));
    // The same bytes sent as a 48-bit request: features become 0x0100, which is neither the status
    // query nor one of the freeze lock subcommands.
    EXPECT_TRUE(IsDestructiveAta(Request(0xB4, 0x00, 0x01, true)));
    EXPECT_TRUE(IsDestructiveAta(Request(0xB4, 0x12, 0x00, true)));
    EXPECT_TRUE(IsDestructiveAta(Request(0x35, 0x00, 0x00, true)));
    EXPECT_FALSE(IsDestructiveAta(Request(0x25, 0x00, 0x00, true)));
    EXPECT_FALSE(IsDestructiveAta(Request(0xFF, 0x00, 0x00, false)));
}

// ---------------------------------------------------------------------------------------------
// SCSI command blocks

struct CdbCase {
    const char* name;
    Bytes cdb;
    bool destructive;
};

void PrintTo(const CdbCase& c, std::ostream* os) {
    *os << c.name;
}

class CdbClass : public testing::TestWithParam<CdbCase> {};

TEST_P(CdbClass, IsDestructiveForWritesErasesAndWrappedDestructiveAtaCommands) {
    const Bytes& cdb = GetParam().cdb;
    // For the empty block data() may be null, so the length must be looked at before byte 0.
    EXPECT_EQ(IsDestructiveCdb(cdb.data(), cdb.size()), GetParam().destructive);
}

// Operation codes are a different set from ATA command bytes and must not be looked up in the ATA
// rules: 0x35 flushes the cache here but is WRITE DMA EXT there, 0x3C reads a buffer here but
// writes there, and 0xF1 is vendor specific here but sets a password there.
INSTANTIATE_TEST_SUITE_P(
    Scsi, CdbClass,
    testing::Values(
        CdbCase{"Write6", {0x0A, 0, 0, 0x10, 1, 0}, true},
        CdbCase{"Write10", {0x2A, 0, 0, 0, 0, 0x10, 0, 0, 1, 0}, true},
        CdbCase{"Write12", {0xAA, 0, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0}, true},
        CdbCase{"Write16", {0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0}, true},
        CdbCase{"WriteAndVerify10", {0x2E, 0, 0, 0, 0, 0x10, 0, 0, 1, 0}, true},
        CdbCase{"WriteAndVerify12", {0xAE, 0, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0}, true},
        CdbCase{"WriteAndVerify16", {0x8E, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0}, true},
        CdbCase{"WriteSame10", {0x41, 0x08, 0, 0, 0, 0, 0, 0, 8, 0}, true},
        CdbCase{"WriteSame16", {0x93, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, true},
        CdbCase{"Unmap", {0x42, 0, 0, 0, 0, 0, 0, 0, 24, 0}, true},
        CdbCase{"FormatUnit", {0x04, 0, 0, 0, 0, 0}, true},
        CdbCase{"Sanitize", {0x48, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        CdbCase{"WriteBufferDownloadMicrocode", {0x3B, 0x07, 0, 0, 0, 0, 0, 0x02, 0, 0}, true},
        CdbCase{"WriteLong10", {0x3F, 0, 0, 0, 0, 0x10, 0, 0, 0, 0}, true},
        CdbCase{"CompareAndWrite", {0x89, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0}, true},
        CdbCase{"Read10", {0x28, 0, 0, 0, 0, 0x10, 0, 0, 1, 0}, false},
        CdbCase{"Read16", {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0}, false},
        CdbCase{"TestUnitReady", {0x00, 0, 0, 0, 0, 0}, false},
        CdbCase{"Inquiry", {0x12, 0, 0, 0, 0x60, 0}, false},
        CdbCase{"ReadCapacity16", {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, false},
        CdbCase{"ReadBuffer", {0x3C, 0x02, 0, 0, 0, 0, 0, 0x02, 0, 0}, false},
        CdbCase{"SynchronizeCache10", {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        CdbCase{"ModeSense10", {0x5A, 0, 0x3F, 0, 0, 0, 0, 0x10, 0, 0}, false},
        CdbCase{"LogSense", {0x4D, 0, 0x6F, 0, 0, 0, 0, 0x02, 0, 0}, false},
        CdbCase{"VendorSpecific", {0xF1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false}),
    [](const testing::TestParamInfo<CdbCase>& info) { return std::string(info.param.name); });

// A wrapped ATA command is judged by what is inside. Block 0x85 has the command in byte 14 and
// features in bytes 3 (high) and 4 (low); block 0xA1 has them in bytes 9 and 3. In 0x85, bit 0 of
// byte 1 marks a 48-bit command: with 0x07 the high byte 0x01 counts and makes 0x0100, with 0x06
// it is dropped and the status query remains. A block that ends before its command byte counts as
// destructive, since its command cannot be told.
INSTANTIATE_TEST_SUITE_P(
    SatWrapped, CdbClass,
    testing::Values(
        CdbCase{"Pt16WriteDmaExt",
                {0x85, 0x0D, 0x06, 0, 0, 0, 0x08, 0, 0x10, 0, 0, 0, 0, 0x40, 0x35, 0},
                true},
        CdbCase{"Pt16WriteFpdmaQueued",
                {0x85, 0x19, 0x05, 0, 0x08, 0, 0x00, 0, 0x10, 0, 0, 0, 0, 0x40, 0x61, 0},
                true},
        CdbCase{"Pt16Trim",
                {0x85, 0x0D, 0x06, 0, 0x01, 0, 0x01, 0, 0, 0, 0, 0, 0, 0x40, 0x06, 0},
                true},
        CdbCase{"Pt16SanitizeBlockErase",
                {0x85, 0x07, 0x20, 0x00, 0x12, 0, 0, 0x42, 0x72, 0x6B, 0x45, 0, 0, 0x40, 0xB4, 0},
                true},
        CdbCase{"Pt16SanitizeStatus",
                {0x85, 0x07, 0x20, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0xB4, 0},
                false},
        CdbCase{"Pt16SanitizeStatusWithHighFeaturesExtended",
                {0x85, 0x07, 0x20, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0xB4, 0},
                true},
        CdbCase{"Pt16SanitizeStatusHighFeaturesIgnoredWithoutExtend",
                {0x85, 0x06, 0x20, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0xB4, 0},
                false},
        CdbCase{"Pt16Identify",
                {0x85, 0x08, 0x2E, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC, 0},
                false},
        CdbCase{"Pt16ReadDmaExt",
                {0x85, 0x0D, 0x0E, 0, 0, 0, 0x08, 0, 0x10, 0, 0, 0, 0, 0x40, 0x25, 0},
                false},
        CdbCase{"Pt16VendorUnique",
                {0x85, 0x0A, 0x06, 0, 0x4B, 0, 0x01, 0, 0, 0, 0, 0, 0, 0xA0, 0xFF, 0},
                false},
        CdbCase{
            "Pt12WriteSectors", {0xA1, 0x0A, 0x06, 0, 0x01, 0x10, 0, 0, 0xE0, 0x30, 0, 0}, true},
        CdbCase{
            "Pt12SecurityEraseUnit", {0xA1, 0x0A, 0x06, 0, 0x01, 0, 0, 0, 0xA0, 0xF4, 0, 0}, true},
        CdbCase{"Pt12DownloadMicrocode",
                {0xA1, 0x0A, 0x06, 0x07, 0x01, 0, 0, 0, 0xA0, 0x92, 0, 0},
                true},
        CdbCase{"Pt12Identify", {0xA1, 0x08, 0x0E, 0, 0x01, 0, 0, 0, 0xA0, 0xEC, 0, 0}, false},
        CdbCase{"Pt12SmartReadData",
                {0xA1, 0x08, 0x0E, 0xD0, 0x01, 0, 0x4F, 0xC2, 0xA0, 0xB0, 0, 0},
                false},
        CdbCase{
            "Pt12SecurityFreezeLock", {0xA1, 0x06, 0x20, 0, 0, 0, 0, 0, 0xA0, 0xF5, 0, 0}, false},
        CdbCase{"Pt16CutBeforeTheCommandByte", {0x85, 0x08, 0x2E, 0, 0, 0, 0x01, 0, 0, 0}, true},
        CdbCase{"Pt12CutBeforeTheCommandByte", {0xA1, 0x08, 0x0E, 0, 0x01, 0}, true},
        CdbCase{"EmptyBlock", {}, false}),
    [](const testing::TestParamInfo<CdbCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Fake machines

class TempTree : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart, and the test name
        // does so for the tests of one process.
        std::string name = "tarvolin-guard-" + std::to_string(::getpid()) + "-" +
                           testing::UnitTest::GetInstance()->current_test_info()->name();
        // Parameterized test names hold '/'.
        std::replace(name.begin(), name.end(), '/', '_');
        root_ = fs::temp_directory_path() / name;
        // A run that broke off may have left a folder of the same name; stale holders or mount
        // tables in it would change the answers.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Replaces the whole file and closes it when the statement ends, so a test can change a table
    // between two commands and the next one finds the new text.
    void Write(const fs::path& relative, const std::string& text) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << text;
    }
    void Folder(const fs::path& relative) { fs::create_directories(root_ / relative); }
    void Disk(const std::string& name, const std::string& number) {
        Write("sys/block/" + name + "/dev", number + "\n");
    }
    // The partition file marks the folder as a partition of the disk. Its value is 1 throughout,
    // as the tests on this tree do not ask for the partition number.
    void Partition(const std::string& disk, const std::string& name, const std::string& number) {
        Write("sys/block/" + disk + "/" + name + "/dev", number + "\n");
        Write("sys/block/" + disk + "/" + name + "/partition", "1\n");
    }

    std::string Sys() const { return (root_ / "sys").string(); }
    std::string Dev() const { return (root_ / "dev").string(); }
    // Made anew at each call, but the probe goes on asking claims_, so a claim added later also
    // counts for a backend that was given a probe earlier.
    DiskUseView View() { return DiskUseView{Sys(), Dev(), claims_.Probe()}; }

    fs::path root_;
    testsupport::ScriptedClaims claims_;
};

// sda (three partitions, sda3 an LVM physical volume under dm-0), sdb (one partition), sdc (no
// partition table), sdaa (whose partition name starts with "sda"), a loop device.
class SystemDisks : public TempTree {
  protected:
    // dm-0 points down to sda3, but the holders folder of sda3 stays empty until LvmOnSda3 or a
    // case fills it. That keeps sda free by default, while the way from dm-0 to sda can still be
    // followed.
    void SetUp() override {
        TempTree::SetUp();
        Disk("sda", "8:0");
        Partition("sda", "sda1", "8:1");
        Partition("sda", "sda2", "8:2");
        Partition("sda", "sda3", "8:3");
        Folder("sys/block/sda/holders");
        Folder("sys/block/sda/sda1/holders");
        Folder("sys/block/sda/sda2/holders");
        Folder("sys/block/sda/sda3/holders");
        Disk("sdb", "8:16");
        Partition("sdb", "sdb1", "8:17");
        Folder("sys/block/sdb/holders");
        Folder("sys/block/sdb/sdb1/holders");
        Disk("sdc", "8:32");
        Folder("sys/block/sdc/holders");
        // The name begins with sda and its partition with sda too, so a comparison by prefix would
        // take sdaa1 for a part of sda.
        Disk("sdaa", "65:160");
        Partition("sdaa", "sdaa1", "65:161");
        Disk("dm-0", "253:0");
        Folder("sys/block/dm-0/slaves/sda3");
        Disk("loop0", "7:0");
    }

    // The link upward, from the partition to the stacked device that uses it; SetUp makes the one
    // downward.
    void LvmOnSda3() { Folder("sys/block/sda/sda3/holders/dm-0"); }
};

// The first line of the swap list names the columns and is no entry, so a list with just this line
// means no swap.
constexpr const char* kSwapsHeader = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";

// A busy machine that leaves sdb alone.
constexpr const char* kBusyMountinfo =
    "22 1 0:21 / /sys rw,nosuid shared:7 - sysfs sysfs rw\n"
    "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
    "30 28 8:1 / /boot/efi rw,relatime shared:3 - vfat /dev/sda1 rw,fmask=0077\n"
    "31 28 7:0 / /snap/core/1 ro,nodev shared:4 - squashfs /dev/loop0 ro\n"
    "32 28 65:161 / /media/user/My\\040Disk rw shared:5 - exfat /dev/sdaa1 rw\n"
    "34 28 0:45 / /tmp rw - tmpfs tmpfs rw\n"
    "35 28 253:0 / /home rw - xfs /dev/mapper/vg-home rw\n";

struct UseCase {
    const char* name;
    // The name under sys/block, where a slash in a node's name is written as '!', as in
    // cciss!c0d0.
    std::string disk;
    std::string mountinfo;
    std::string swaps;
    std::vector<std::string> folders;  // extra sysfs folders (holders, btrfs members)
    // When several reasons hold, this is the one to be reported: a disk both mounted and claimed
    // is expected as Mounted.
    DiskUse use;
    std::vector<std::pair<std::string, std::string>> files = {};  // extra files and their texts
    std::vector<std::string> claimed = {};     // nodes the kernel will not open exclusively
    std::vector<std::string> cannotTell = {};  // nodes that cannot be opened at all
};

void PrintTo(const UseCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface rather than TestWithParam, since the latter would bring a second
// testing::Test beside the one of SystemDisks.
class DiskUseDecision : public SystemDisks, public testing::WithParamInterface<UseCase> {};

TEST_P(DiskUseDecision, FollowsMountsSwapHoldersLoopDevicesAndClaims) {
    const UseCase& c = GetParam();
    for (const std::string& folder : c.folders) Folder(folder);
    for (const auto& [file, text] : c.files) Write(file, text);
    // Claims are kept by full path beneath the fake /dev, so the disk cciss!c0d0 must be asked
    // about as cciss/c0d0.
    for (const std::string& node : c.claimed) claims_.claimed.insert(Dev() + "/" + node);
    for (const std::string& node : c.cannotTell) claims_.cannotTell.insert(Dev() + "/" + node);
    EXPECT_EQ(FindDiskUse(View(), c.disk, c.mountinfo, c.swaps), c.use);
}

// The number in the table finds the disk even when the source is /dev/root; the anonymous 0:33 of
// btrfs matches none, so the source /dev/sda2 has to. A mount line names one btrfs member, and
// sdb1 is found through the member folder it shares with sda2. Names are compared whole, so sdaa1
// does not mark sda. A loop device holds the disk beneath it even when nothing is mounted. A node
// that cannot be opened, or a partition without a number, gives Unknown, not Free.
INSTANTIATE_TEST_SUITE_P(
    FixtureTrees, DiskUseDecision,
    testing::Values(
        UseCase{"MountedPartition",
                "sda",
                "28 1 8:2 / / rw - ext4 /dev/sda2 rw\n",
                "",
                {},
                DiskUse::Mounted},
        UseCase{"MountedPartitionNamedRoot",
                "sda",
                "28 1 8:2 / / rw - ext4 /dev/root rw\n",
                "",
                {},
                DiskUse::Mounted},
        UseCase{"BtrfsPartitionWithAnonymousNumber",
                "sda",
                "28 1 0:33 /@ / rw shared:1 - btrfs /dev/sda2 rw,subvol=/@\n",
                "",
                {},
                DiskUse::Mounted},
        UseCase{"SecondMemberOfAMountedBtrfs",
                "sdb",
                "28 1 0:33 /@ / rw shared:1 - btrfs /dev/sda2 rw\n",
                "",
                {"sys/fs/btrfs/5f1c-77aa/devices/sda2", "sys/fs/btrfs/5f1c-77aa/devices/sdb1"},
                DiskUse::Mounted},
        UseCase{"MountedWholeDisk",
                "sdc",
                "40 28 8:32 / /mnt/raw rw - ext4 /dev/sdc rw\n",
                "",
                {},
                DiskUse::Mounted},
        UseCase{"SwapPartition",
                "sda",
                "",
                std::string(kSwapsHeader) + "/dev/sda3\tpartition\t8388604\t0\t-2\n",
                {},
                DiskUse::Swap},
        UseCase{"SwapOnANumberedNode",
                "sdb",
                "",
                std::string(kSwapsHeader) + "/dev/block/8:17  partition  1048572  0  -3\n",
                {},
                DiskUse::Swap},
        UseCase{"LvmHolderOfAPartition",
                "sda",
                "",
                "",
                {"sys/block/sda/sda3/holders/dm-0"},
                DiskUse::Held},
        UseCase{"MdHolderOfTheWholeDisk",
                "sdc",
                "",
                "",
                {"sys/block/sdc/holders/md127"},
                DiskUse::Held},
        UseCase{"UnusedDiskOnABusyMachine",
                "sdb",
                kBusyMountinfo,
                std::string(kSwapsHeader) + "/swapfile  file  2097148  0  -2\n"
                                            "/dev/sda3  partition  8388604  0  -3\n",
                {"sys/block/sda/sda3/holders/dm-0"},
                DiskUse::Free},
        UseCase{"UnusedDiskBesideOneWithALongerName",
                "sda",
                "32 28 65:161 / /data rw - ext4 /dev/sdaa1 rw\n",
                std::string(kSwapsHeader) + "/dev/sdaa1  partition  8388604  0  -3\n",
                {},
                DiskUse::Free},
        UseCase{"UnknownDisk", "sdq", "", "", {}, DiskUse::Unknown},
        UseCase{"LoopDeviceOnAPartition",
                "sdb",
                "",
                "",
                {},
                DiskUse::Held,
                {{"sys/block/loop3/loop/backing_file", "/dev/sdb1\n"}}},
        UseCase{"LoopDeviceOnTheWholeDisk",
                "sdc",
                "",
                "",
                {},
                DiskUse::Held,
                {{"sys/block/loop3/loop/backing_file", "/dev/sdc\n"}}},
        UseCase{"LoopDeviceBackingAnotherLoopDevice",
                "loop0",
                "40 28 7:1 / /mnt/image rw - ext4 /dev/loop1 rw\n",
                "",
                {},
                DiskUse::Held,
                {{"sys/block/loop1/loop/backing_file", "/dev/loop0\n"}}},
        UseCase{"LoopDeviceOnAFileElsewhere",
                "sdb",
                "",
                "",
                {},
                DiskUse::Free,
                {{"sys/block/loop3/loop/backing_file", "/var/lib/images/disk.img (deleted)\n"}}},
        UseCase{"PartitionClaimedInAnotherMountNamespace",
                "sdb",
                "",
                "",
                {},
                DiskUse::Claimed,
                {},
                {"sdb1"}},
        UseCase{"WholeDiskClaimedByAFileSystemAliveAfterALazyUnmount",
                "sdc",
                "",
                "",
                {},
                DiskUse::Claimed,
                {},
                {"sdc"}},
        UseCase{"MountedDiskIsToldMountedAlthoughItIsClaimedToo",
                "sdb",
                "50 28 8:17 / /mnt/usb rw - vfat /dev/sdb1 rw\n",
                "",
                {},
                DiskUse::Mounted,
                {},
                {"sdb", "sdb1"}},
        UseCase{"PartitionNodeThatCannotBeAsked",
                "sdb",
                "",
                "",
                {},
                DiskUse::Unknown,
                {},
                {},
                {"sdb1"}},
        UseCase{"PartitionWithoutANumber",
                "sdb",
                "",
                "",
                {},
                DiskUse::Unknown,
                {{"sys/block/sdb/sdb2/partition", "2\n"}}},
        UseCase{"NodeNamedWithASlash",
                "cciss!c0d0",
                "",
                "",
                {},
                DiskUse::Claimed,
                {{"sys/block/cciss!c0d0/dev", "104:0\n"}},
                {"cciss/c0d0"}}),
    [](const testing::TestParamInfo<UseCase>& info) { return std::string(info.param.name); });

TEST_F(SystemDisks, TellTheWholeDisksBehindEachKindOfNode) {
    // A SCSI generic node leads to its disk through the entry under device/block. The second node
    // has a device folder without such an entry, so it is known to have no disk, which differs
    // from not knowing.
    Folder("sys/dev/char/21:1/device/block/sdb");
    Folder("sys/dev/char/21:7/device");  // a SCSI generic node of an enclosure
    using Kind = OpenedNode::Kind;
    // These paths are text alone: no such files are made, and the names or numbers in them are
    // looked up in sysfs.
    const std::string dev = (root_ / "dev").string();
    // known is false for the block number 8:48, which sysfs lacks, so its disk cannot be told. For
    // dm-0 the list holds the stacked device itself and the disk beneath it, so that a use of
    // either counts. A partition gives its whole disk: sda2 leads to sda.
    const std::tuple<OpenedNode, bool, std::vector<std::string>> cases[] = {
        {{Kind::Block, "8:0", "/dev/sda"}, true, {"sda"}},
        {{Kind::Block, "8:2", "/dev/sda2"}, true, {"sda"}},
        {{Kind::Block, "65:161", "/dev/sdaa1"}, true, {"sdaa"}},
        {{Kind::Block, "253:0", "/dev/dm-0"}, true, {"dm-0", "sda"}},
        {{Kind::Block, "8:48", "/dev/sdd"}, false, {}},
        {{Kind::Character, "21:1", "/dev/sg1"}, true, {"sdb"}},
        {{Kind::Character, "21:7", "/dev/sg7"}, true, {}},
        {{Kind::Other, "", dev + "/sdc"}, true, {"sdc"}},
        {{Kind::Other, "", dev + "/sdb1"}, true, {"sdb"}},
        {{Kind::Other, "", dev + "/block/8:3"}, true, {"sda"}},
        {{Kind::Other, "", dev + "/nosuch"}, true, {}},
    };
    for (const auto& [node, known, disks] : cases) {
        const DisksBehind behind = FindDisksBehind(Sys(), node);
        EXPECT_EQ(behind.known, known) << node.path;
        EXPECT_EQ(behind.disks, disks) << node.path;
    }
}

TEST_F(SystemDisks, ANodeIsInUseWhenAnyDiskBehindItIsOrWhenItsDiskCannotBeFound) {
    LvmOnSda3();
    Folder("sys/dev/char/21:0/device/block/sda");
    Folder("sys/dev/char/21:1/device/block/sdb");
    Folder("sys/dev/char/21:7/device");
    const std::string mountinfo = "28 1 8:2 / / rw - ext4 /dev/sda2 rw\n";
    using Kind = OpenedNode::Kind;
    // The use belongs to the whole disk: sda1 is Mounted because sda2 is, and so are dm-0 and sg0,
    // which lead to sda. sda is held by dm-0 as well, but the mount is what gets reported. A node
    // known to have no disk (sg7) is Free, while a block number that sysfs lacks is Unknown.
    const std::pair<OpenedNode, DiskUse> cases[] = {
        {{Kind::Block, "8:16", "/dev/sdb"}, DiskUse::Free},
        {{Kind::Block, "8:1", "/dev/sda1"}, DiskUse::Mounted},
        {{Kind::Block, "253:0", "/dev/dm-0"}, DiskUse::Mounted},
        {{Kind::Character, "21:0", "/dev/sg0"}, DiskUse::Mounted},
        {{Kind::Character, "21:1", "/dev/sg1"}, DiskUse::Free},
        {{Kind::Character, "21:7", "/dev/sg7"}, DiskUse::Free},
        {{Kind::Block, "8:48", "/dev/sdd"}, DiskUse::Unknown},
    };
    for (const auto& [node, use] : cases) {
        EXPECT_EQ(FindNodeUse(View(), node, mountinfo, ""), use) << node.path;
    }
    // The stacked device alone, unmounted: its physical volume is still held by it.
    EXPECT_EQ(FindNodeUse(View(), {Kind::Block, "253:0", "/dev/dm-0"}, "", ""), DiskUse::Held);
}

TEST_F(SystemDisks, ALoopDeviceWhoseBackingFileLiesOnTheDiskHoldsIt) {
    // The disk stands for the file system of the test's own folder.
    Write("images/disk.img", "");
    // st_dev is the number of the file system the folder lies on, whatever the host uses; giving
    // it to sdd makes sdd the disk of that file.
    struct stat status {};
    ASSERT_EQ(::stat((root_ / "images/disk.img").c_str(), &status), 0);
    Disk("sdd", std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev)));
    // Free at first, although the test's files lie on it, since both tables are empty; the later
    // Held can thus come from the loop device alone.
    EXPECT_EQ(FindDiskUse(View(), "sdd", "", ""), DiskUse::Free);
    // This path is not a node of sdd or of a partition, so the link has to be found through the
    // number of the file system that holds the file.
    Write("sys/block/loop5/loop/backing_file", (root_ / "images/disk.img").string() + "\n");
    EXPECT_EQ(FindDiskUse(View(), "sdd", "", ""), DiskUse::Held);
}

TEST_F(TempTree, WithoutSysfsEveryNodeCountsAsInUse) {
    // With a sysfs tree, an unmatched path counts as known to have no disk. Here the tree itself
    // is missing, so nothing can be ruled out and neither kind of node may count as free.
    EXPECT_EQ(FindNodeUse(View(), {OpenedNode::Kind::Other, "", "/dev/sda"}, "", ""),
              DiskUse::Unknown);
    EXPECT_EQ(FindNodeUse(View(), {OpenedNode::Kind::Character, "21:0", "/dev/sg0"}, "", ""),
              DiskUse::Unknown);
}

TEST_F(SystemDisks, TheCheckFollowsEveryChangeOfTheTables) {
    const std::string mountinfo = (root_ / "proc/mountinfo").string();
    const std::string swaps = (root_ / "proc/swaps").string();
    // Made before either table exists: the check keeps the paths and follows the files from call
    // to call, which is why one check serves for the steps below.
    const InUseCheck inUse =
        MakeInUseCheck(View(), mountinfo, swaps, {OpenedNode::Kind::Block, "8:16", "/dev/sdb"});

    Write("proc/mountinfo", kBusyMountinfo);
    EXPECT_FALSE(inUse());  // no swap list at all counts as no swap
    Write("proc/mountinfo",
          std::string(kBusyMountinfo) + "50 28 8:17 / /mnt/usb rw - vfat /dev/sdb1 rw\n");
    EXPECT_TRUE(inUse());
    // The mount is taken out again first, so the refusal that follows comes from the swap list
    // alone.
    Write("proc/mountinfo", kBusyMountinfo);
    Write("proc/swaps", std::string(kSwapsHeader) + "/dev/sdb1  partition  1048572  0  -2\n");
    EXPECT_TRUE(inUse());
    Write("proc/swaps", kSwapsHeader);
    EXPECT_FALSE(inUse());
    // Unlike the missing swap list above, a missing mount table counts as in use. A machine can do
    // without swap, but a table that cannot be read must not pass for a machine without mounts.
    fs::remove(root_ / "proc/mountinfo");
    EXPECT_TRUE(inUse());  // an unreadable mount table tells nothing: refuse
}

TEST_F(TempTree, DescribesAnOrdinaryFileAsANodeKnownOnlyByItsPath) {
    Write("dev/sda", "");
    const std::string path = (root_ / "dev/sda").string();
    // The nodes of the fake /dev are ordinary files without a device number, so the expected
    // majorMinor is empty and the path is what later steps have to go by.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const OpenedNode node = DescribeOpenedNode(fd, path);
    ::close(fd);
    EXPECT_EQ(node.kind, OpenedNode::Kind::Other);
    EXPECT_EQ(node.majorMinor, "");
    EXPECT_EQ(node.path, path);
}

TEST(OpenedNodes, DescribeACharacterDeviceByItsNumber) {
    // 1:3 is the fixed number of /dev/null on Linux, so the expectation does not depend on the
    // host.
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const OpenedNode node = DescribeOpenedNode(fd, "/dev/null");
    ::close(fd);
    EXPECT_EQ(node.kind, OpenedNode::Kind::Character);
    EXPECT_EQ(node.majorMinor, "1:3");
}

// ---------------------------------------------------------------------------------------------
// The device and the backend, with a scripted SG_IO

std::uint8_t g_data[4096];

AtaRequest WriteDmaExt() {
    AtaRequest request;
    // Register order: features, count, three address bytes, device, command, reserved. A count of
    // 8 sectors of 512 bytes makes the 4096 bytes of length, which is also the size of g_data.
    const std::uint8_t current[8] = {0x00, 0x08, 0x00, 0x10, 0x00, 0x40, 0x35, 0x00};
    std::copy(std::begin(current), std::end(current), request.current);
    request.lba48 = true;
    request.dma = true;
    request.direction = DataDirection::Out;
    request.length = 4096;
    request.data = g_data;
    return request;
}

// The write with its command and direction changed and the rest kept, so a different outcome has
// to come from these two.
AtaRequest ReadDmaExt() {
    AtaRequest request = WriteDmaExt();
    request.current[6] = 0x25;
    request.direction = DataDirection::In;
    return request;
}

// The features bytes are left at 0, which makes 0xB4 the status query; 0x12 there would make it a
// block erase.
AtaRequest SanitizeStatus() {
    AtaRequest request;
    request.current[5] = 0x40;
    request.current[6] = 0xB4;
    request.lba48 = true;
    return request;
}

AtaRequest VendorUnique() {
    AtaRequest request;
    request.current[0] = 0x4B;
    request.current[5] = 0xA0;
    request.current[6] = 0xFF;
    return request;
}

// The caller must pass a block that fits into request.cdb. The 512 bytes match the one block or
// sector that the four callers below ask for.
ScsiRequest Scsi(Bytes cdb, DataDirection direction) {
    ScsiRequest request;
    std::copy(cdb.begin(), cdb.end(), request.cdb);
    request.cdbLength = static_cast<std::uint8_t>(cdb.size());
    request.direction = direction;
    request.length = 512;
    request.data = g_data;
    return request;
}

ScsiRequest Write10() {
    return Scsi({0x2A, 0, 0, 0, 0, 0x10, 0, 0, 1, 0}, DataDirection::Out);
}
ScsiRequest Read10() {
    return Scsi({0x28, 0, 0, 0, 0, 0x10, 0, 0, 1, 0}, DataDirection::In);
}
// 0xA1 is no write by itself; byte 9 holds WRITE SECTORS (0x30), so a refusal has to come from
// looking inside.
ScsiRequest SatWriteSectors() {
    return Scsi({0xA1, 0x0A, 0x06, 0, 0x01, 0x10, 0, 0, 0xE0, 0x30, 0, 0}, DataDirection::Out);
}
ScsiRequest SatIdentify() {
    return Scsi({0xA1, 0x08, 0x0E, 0, 0x01, 0, 0, 0, 0xA0, 0xEC, 0, 0}, DataDirection::In);
}

// Counts the commands that reached SG_IO and answers each with GOOD status.
struct ScriptedSgIo {
    // Copies of the blocks, because cmdp points to memory of the call in progress, which may be
    // gone when a test looks.
    std::vector<Bytes> sent;

    // The returned call keeps a pointer to this object, so the object must stay in place and
    // outlive the device or backend that gets the call. The descriptor is ignored, which is why
    // tests can pass -1.
    SgIoCall Call() {
        return [this](int, sg_io_hdr_t& header) {
            sent.emplace_back(header.cmdp, header.cmdp + header.cmd_len);
            return 0;
        };
    }
};

TEST(GuardedDevice, AsksWhetherTheDiskIsInUseOnlyForDestructiveCommands) {
    ScriptedSgIo sgIo;
    int asked = 0;
    bool inUse = false;
    // asked and inUse are captured by reference, so the test can change the answer after the
    // device was made.
    LinuxDevice device(-1, sgIo.Call(), [&] {
        ++asked;
        return inUse;
    });
    AtaResult ataResult;
    ScsiResult scsiResult;
    std::uint32_t error = 0;

    AtaRequest read = ReadDmaExt();
    AtaRequest status = SanitizeStatus();
    AtaRequest vendor = VendorUnique();
    ScsiRequest scsiRead = Read10();
    ScsiRequest identify = SatIdentify();
    EXPECT_TRUE(device.ExecuteAta(read, ataResult, error));
    EXPECT_TRUE(device.ExecuteAta(status, ataResult, error));
    EXPECT_TRUE(device.ExecuteAta(vendor, ataResult, error));
    EXPECT_TRUE(device.ExecuteScsi(scsiRead, scsiResult, error));
    EXPECT_TRUE(device.ExecuteScsi(identify, scsiResult, error));
    // The check is not even asked for these five commands, so its answer cannot hold up a read or
    // a query.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(sgIo.sent.size(), 5u);

    AtaRequest write = WriteDmaExt();
    ScsiRequest scsiWrite = Write10();
    EXPECT_TRUE(device.ExecuteAta(write, ataResult, error));
    EXPECT_TRUE(device.ExecuteScsi(scsiWrite, scsiResult, error));
    // One question for each destructive command, ATA or SCSI: the device keeps no answer of its
    // own. The five commands before and these two make the seven that were sent.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(sgIo.sent.size(), 7u);

    // The same requests go to the same device again, so the answer of the check is the one thing
    // that differs.
    inUse = true;
    EXPECT_FALSE(device.ExecuteAta(write, ataResult, error));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    // Cleared so that the value left by the ATA refusal cannot pass for one set on the SCSI path.
    error = 0;
    EXPECT_FALSE(device.ExecuteScsi(scsiWrite, scsiResult, error));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(asked, 4);
    // Still seven: the refusal comes before SG_IO, not from it.
    EXPECT_EQ(sgIo.sent.size(), 7u);
}

TEST(GuardedDevice, WithoutACheckRefusesDestructiveCommandsAndSendsTheRest) {
    ScriptedSgIo sgIo;
    // No third argument: a device made without a check cannot learn whether its disk is free, so a
    // destructive command has to be refused.
    LinuxDevice device(-1, sgIo.Call());
    AtaResult result;
    std::uint32_t error = 0;
    AtaRequest write = WriteDmaExt();
    EXPECT_FALSE(device.ExecuteAta(write, result, error));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    AtaRequest read = ReadDmaExt();
    EXPECT_TRUE(device.ExecuteAta(read, result, error));
    ASSERT_EQ(sgIo.sent.size(), 1u);
    // The ATA request went out as a 16-byte pass-through block, whose command is in byte 14.
    EXPECT_EQ(sgIo.sent[0][14], 0x25);
}

// sda holds the system ("/" on sda2, mounted as "/dev/root"), sdb is free; the device nodes are
// empty files of a fake /dev.
class GuardedMachine : public SystemDisks {
  protected:
    void SetUp() override {
        SystemDisks::SetUp();
        Write("dev/sda", "");
        Write("dev/sdb", "");
        // The tree has neither dev/root, the source in the mount table, nor dev/sda2, so the
        // volume C: is there to be opened under its number.
        Write("dev/block/8:2", "");
        Write("proc/mountinfo", "28 1 8:2 / / rw - ext4 /dev/root rw\n");
        Write("proc/swaps", kSwapsHeader);
        HostPaths paths;
        paths.sysRoot = Sys();
        paths.devRoot = (root_ / "dev").string();
        paths.mountinfoPath = (root_ / "proc/mountinfo").string();
        paths.swapsPath = (root_ / "proc/swaps").string();
        // The backend gets the script and the claims as calls into this fixture. backend_ is
        // declared after sgIo_, so it is destroyed first and cannot call into an object that is
        // gone.
        backend_ = MakeLinuxBackendAt(paths, sgIo_.Call(), claims_.Probe());
    }

    std::unique_ptr<Device> Open(const std::string& name) {
        std::uint32_t error = 0;
        std::unique_ptr<Device> device = backend_->Open(name, GENERIC_READ | GENERIC_WRITE,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE, error);
        // ASSERT_ macros cannot be used in a function that returns a value, so a failed open is
        // recorded here and the caller has to stop by itself on null.
        EXPECT_NE(device, nullptr) << name << " error " << error;
        return device;
    }

    ScriptedSgIo sgIo_;
    std::shared_ptr<Backend> backend_;
};

TEST_F(GuardedMachine, RefusesEveryDestructiveCommandOnTheSystemDiskBeforeItIsSent) {
    // The drive and a volume on it are two ways to sda. Both must open, since the refusal comes
    // with the command and not at Open.
    for (const char* name : {"\\\\.\\PhysicalDrive0", "\\\\.\\C:"}) {
        std::unique_ptr<Device> device = Open(name);
        ASSERT_NE(device, nullptr);
        AtaResult ataResult;
        ScsiResult scsiResult;
        std::uint32_t error = 0;
        AtaRequest write = WriteDmaExt();
        EXPECT_FALSE(device->ExecuteAta(write, ataResult, error)) << name;
        EXPECT_EQ(error, ERROR_ACCESS_DENIED) << name;
        // Taken by value, since the elements of the list are const. One is a plain SCSI write, the
        // other an ATA write in a wrapper.
        for (ScsiRequest request : {Write10(), SatWriteSectors()}) {
            error = 0;
            EXPECT_FALSE(device->ExecuteScsi(request, scsiResult, error)) << name;
            EXPECT_EQ(error, ERROR_ACCESS_DENIED) << name;
        }
    }
    // Two names with three commands each: six refusals, and not one block reached SG_IO.
    EXPECT_TRUE(sgIo_.sent.empty());
}

TEST_F(GuardedMachine, LetsTheQueriesOfTheSystemDiskThrough) {
    // The same disk that refuses writes in the test above: a mounted disk can still be read and
    // identified.
    std::unique_ptr<Device> device = Open("\\\\.\\PhysicalDrive0");
    ASSERT_NE(device, nullptr);
    AtaResult ataResult;
    ScsiResult scsiResult;
    std::uint32_t error = 0;
    AtaRequest read = ReadDmaExt();
    AtaRequest vendor = VendorUnique();
    ScsiRequest identify = SatIdentify();
    EXPECT_TRUE(device->ExecuteAta(read, ataResult, error));
    EXPECT_TRUE(device->ExecuteAta(vendor, ataResult, error));
    EXPECT_TRUE(device->ExecuteScsi(identify, scsiResult, error));
    ASSERT_EQ(sgIo_.sent.size(), 3u);
    // The command bytes show that the requests arrived in order: byte 14 in the 16-byte blocks
    // built from ATA requests, byte 9 in the 12-byte block that the test wrapped itself.
    EXPECT_EQ(sgIo_.sent[0][14], 0x25);
    EXPECT_EQ(sgIo_.sent[1][14], 0xFF);
    EXPECT_EQ(sgIo_.sent[2][9], 0xEC);
}

// A claim that no table shows (a mount in another mount namespace, another program's exclusive
// open) is found by the next decision: one that a table change brings, or the one made once the
// last is 250 ms old. Until then the decision stands and costs no question.
TEST_F(GuardedMachine, DecidesAgainWhenATableChangesOrTheDecisionIs250MsOld) {
    using Clock = std::chrono::steady_clock;
    // No line of it leads to sdb, so by the tables sdb stays free in both cases and the refusal at
    // the end has to come from the claim.
    const std::string table = "28 1 8:2 / / rw - ext4 /dev/root rw\n";
    struct Case {
        const char* what;
        std::function<void()> trigger;
    };
    // The added tmpfs line has nothing to do with sdb; that the table differs is enough for a new
    // decision. The second case leaves the table alone and waits 260 ms, 10 more than the limit.
    const Case cases[] = {
        {"a table changes",
         [&] { Write("proc/mountinfo", table + "40 28 0:45 / /tmp rw - tmpfs tmpfs rw\n"); }},
        {"the decision is 250 ms old",
         [] { std::this_thread::sleep_for(std::chrono::milliseconds(260)); }},
    };
    for (const Case& c : cases) {
        // Both cases start alike, and the device is opened anew below so that no decision from the
        // case before is left over.
        Write("proc/mountinfo", table);
        claims_.claimed.clear();
        claims_.asked = 0;
        sgIo_.sent.clear();
        std::unique_ptr<Device> device = Open("\\\\.\\PhysicalDrive1");
        ASSERT_NE(device, nullptr);
        AtaResult result;
        std::uint32_t error = 0;
        AtaRequest write = WriteDmaExt();
        EXPECT_EQ(claims_.asked, 0) << c.what << ": opening decides nothing";
        const auto decided = Clock::now();  // the decision is made no earlier
        ASSERT_TRUE(device->ExecuteAta(write, result, error)) << c.what;
        EXPECT_EQ(claims_.asked, 2) << c.what << ": sdb and sdb1";

        // Added after the decision and shown in no table, so the commands that follow are still
        // sent while the decision stands.
        claims_.claimed.insert(Dev() + "/sdb1");
        for (int command = 0; command < 3; ++command) {
            const bool sent = device->ExecuteAta(write, result, error);
            // decided was taken before the decision, so less than 250 ms since then means that the
            // decision was still good. On a slow host it may have run out during the command,
            // whose outcome then proves nothing, so the loop ends before the checks.
            if (Clock::now() - decided >= std::chrono::milliseconds(250)) break;  // a slow host
            EXPECT_TRUE(sent) << c.what << ": command " << command;
            EXPECT_EQ(claims_.asked, 2) << c.what << ": command " << command;
        }
        // Taken from what happened rather than fixed at 4, because the loop may have ended early.
        const std::size_t reached = sgIo_.sent.size();
        const int asked = claims_.asked;
        c.trigger();
        error = 0;
        EXPECT_FALSE(device->ExecuteAta(write, result, error)) << c.what;
        EXPECT_EQ(error, ERROR_ACCESS_DENIED) << c.what;
        // That the claims were asked again is what matters; how many nodes were asked before the
        // claimed one was found does not.
        EXPECT_GT(claims_.asked, asked) << c.what;
        EXPECT_EQ(sgIo_.sent.size(), reached) << c.what;
    }
}

TEST_F(GuardedMachine, AMountMadeAfterOpeningRefusesTheNextDestructiveCommand) {
    // One device stays open throughout, so what counts is the mount table at the time of each
    // command, not the one at the time of opening.
    std::unique_ptr<Device> device = Open("\\\\.\\PhysicalDrive1");
    ASSERT_NE(device, nullptr);
    AtaResult result;
    std::uint32_t error = 0;
    AtaRequest write = WriteDmaExt();
    EXPECT_TRUE(device->ExecuteAta(write, result, error));
    ASSERT_EQ(sgIo_.sent.size(), 1u);
    EXPECT_EQ(sgIo_.sent[0][14], 0x35);

    // sdb1, number 8:17, is now mounted. The test does not wait, since a changed table brings a
    // new decision at once.
    Write("proc/mountinfo",
          "28 1 8:2 / / rw - ext4 /dev/root rw\n"
          "60 28 8:17 / /media/usb rw - exfat /dev/sdb1 rw\n");
    EXPECT_FALSE(device->ExecuteAta(write, result, error));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(sgIo_.sent.size(), 1u);

    // After the unmount the same device takes writes again: a refusal is not kept for good, and
    // the number sent grows from 1 to 2.
    Write("proc/mountinfo", "28 1 8:2 / / rw - ext4 /dev/root rw\n");
    EXPECT_TRUE(device->ExecuteAta(write, result, error));
    EXPECT_EQ(sgIo_.sent.size(), 2u);
}

}  // namespace
