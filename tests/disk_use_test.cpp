// Whether the system uses a disk, as the platform answers it before a destructive operation: on a
// simulated machine from its volumes and the disks' "use", on this machine from sysfs, the mount
// table and the swap list (a fake tree in a temporary folder here).
#include "platform/disk_use.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/backend.h"
#include "platform/linux/linux_backend.h"
#include "tests/support/scripted_claims.h"
#include "tests/support/sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::DiskUse;

// Turns an answer into text so that a failed comparison prints "Mounted" or "Swap" rather than a
// bare number. A new enumerator needs its own case here, or it prints as "?".
const char* UseName(DiskUse use) {
    switch (use) {
        case DiskUse::Free:
            return "Free";
        case DiskUse::Mounted:
            return "Mounted";
        case DiskUse::Swap:
            return "Swap";
        case DiskUse::Held:
            return "Held";
        case DiskUse::Claimed:
            return "Claimed";
        case DiskUse::Unknown:
            return "Unknown";
    }
    return "?";
}

// ---------------------------------------------------------------------------------------------
// Simulated machines

// Disk 0 holds C: and D:, disk 1 nothing, disks 2 to 6 say what they are used for; disk 5 says
// "free" although E: lies on it.
const char* const kMachine = R"({
  "disks": [
    { "number": 0, "interfacePath": "\\\\?\\ide#disksystem#0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}" },
    { "number": 1 },
    { "number": 2, "use": "swap" },
    { "number": 3, "use": "held" },
    { "number": 4, "use": "unknown" },
    { "number": 5, "use": "free" },
    { "number": 6, "use": "claimed" }
  ],
  "volumes": [
    { "letter": "C", "disk": 0 },
    { "letter": "D", "disk": 0 },
    { "letter": "E", "disk": 5 },
    { "letter": "F" }
  ]
})";

// Gives these tests their own suite name; loading and installing the machine comes from the shared
// fixture.
class SimDiskUse : public testsupport::SimMachineFixture {};

TEST_F(SimDiskUse, FollowsTheVolumesOnTheDiskAndTheDisksOwnUse) {
    // Stops the test at once if the description does not load, since the queries below would then
    // not be answered by this machine.
    ASSERT_NE(UseMachineText(kMachine), nullptr);
    // Disk 0 states no use, so C: and D: make it Mounted. The second row reaches the same disk by
    // its interface path in different letter case, so the match must ignore case. Disk 5 stays
    // Free despite E:, because a disk's stated use wins over its volumes.
    const std::pair<const char*, DiskUse> cases[] = {
        {"\\\\.\\PhysicalDrive0", DiskUse::Mounted},
        {"\\\\?\\IDE#DiskSystem#0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", DiskUse::Mounted},
        {"\\\\.\\PhysicalDrive1", DiskUse::Free},
        {"\\\\.\\PhysicalDrive2", DiskUse::Swap},
        {"\\\\.\\PhysicalDrive3", DiskUse::Held},
        {"\\\\.\\PhysicalDrive4", DiskUse::Unknown},
        {"\\\\.\\PhysicalDrive5", DiskUse::Free},
        {"\\\\.\\PhysicalDrive6", DiskUse::Claimed},
        // No disk answers to these: they cannot be told free.
        {"\\\\.\\PhysicalDrive7", DiskUse::Unknown},
        {"\\\\.\\C:", DiskUse::Unknown},
        {"", DiskUse::Unknown},
    };
    for (const auto& [path, use] : cases)
        EXPECT_STREQ(UseName(platform::QueryDiskUse(path)), UseName(use)) << path;
}

TEST_F(SimDiskUse, ChangesWhileTheMachineRunsAndFallsBackToTheVolumes) {
    platform::sim::SimMachine* machine = UseMachineText(kMachine);
    ASSERT_NE(machine, nullptr);
    // A use set at run time takes effect on the next query: disk 1 carries no volume, yet becomes
    // Mounted, and disk 0 becomes Free although C: and D: still lie on it.
    machine->SetDiskUse(1, DiskUse::Mounted);
    EXPECT_EQ(platform::QueryDiskUse("\\\\.\\PhysicalDrive1"), DiskUse::Mounted);
    machine->SetDiskUse(0, DiskUse::Free);
    EXPECT_EQ(platform::QueryDiskUse("\\\\.\\PhysicalDrive0"), DiskUse::Free);

    // Clearing the use leaves only the volumes to decide. Disk 3 does not return to the "held" of
    // its description: it has no volume, so it ends up Free, while disk 0 is Mounted again through
    // C: and D:.
    machine->SetDiskUse(1, std::nullopt);
    machine->SetDiskUse(0, std::nullopt);
    machine->SetDiskUse(3, std::nullopt);
    EXPECT_EQ(platform::QueryDiskUse("\\\\.\\PhysicalDrive1"), DiskUse::Free);
    EXPECT_EQ(platform::QueryDiskUse("\\\\.\\PhysicalDrive0"), DiskUse::Mounted);
    EXPECT_EQ(platform::QueryDiskUse("\\\\.\\PhysicalDrive3"), DiskUse::Free);
}

// A misspelt use must fail the whole load instead of passing as some default. The error has to
// give the index and field, here disks[0].use; only the start of the list of accepted words is
// compared.
TEST(SimDiskUseFile, AnUnknownUseIsRefusedNamingTheField) {
    testsupport::TempFolder folder;
    const platform::sim::MachineLoad load =
        testsupport::LoadMachineText(R"({ "disks": [ { "use": "busy" } ] })", folder);
    EXPECT_EQ(load.machine, nullptr);
    EXPECT_NE(load.error.find("disks[0].use: expected \"free\""), std::string::npos) << load.error;
}

// ---------------------------------------------------------------------------------------------
// This machine: sysfs, the mount table and the swap list

// sda holds "/" (mounted as "/dev/root") and /boot, sdb has one partition, sdc none; the tables
// are rewritten by each test.
class LinuxDiskUse : public testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep test processes running side by side out of each
        // other's trees.
        std::string name = "tarvolin-disk-use-" + std::to_string(::getpid()) + "-" +
                           testing::UnitTest::GetInstance()->current_test_info()->name();
        root = fs::temp_directory_path() / name;
        // Clears what an aborted run with the same name may have left, so stale holders or tables
        // cannot change an answer.
        fs::remove_all(root);
        // The device numbers must agree with the mount lines below: 8:1 and 8:2 are sda's
        // partitions, 8:17 is sdb's.
        Disk("sda", "8:0");
        Partition("sda", "sda1", "8:1");
        Partition("sda", "sda2", "8:2");
        Disk("sdb", "8:16");
        Partition("sdb", "sdb1", "8:17");
        Disk("sdc", "8:32");
        Write("proc/mountinfo", kSystemMounts);
        Write("proc/swaps", kSwapsHeader);
        platform::linuxhost::HostPaths paths;
        paths.sysRoot = (root / "sys").string();
        paths.devRoot = (root / "dev").string();
        paths.mountinfoPath = (root / "proc/mountinfo").string();
        paths.swapsPath = (root / "proc/swaps").string();
        backend = platform::linuxhost::MakeLinuxBackendAt(paths, platform::linuxhost::SystemSgIo,
                                                          claims.Probe());
    }
    void TearDown() override { fs::remove_all(root); }

    // Replaces the whole file, so a test that adds a line must write the standard text again in
    // front of it. The stream is a temporary and closes at the end of the statement, which puts
    // the text on disk before the next query. The path must be relative: an absolute one would
    // discard root and write outside the tree.
    void Write(const fs::path& relative, const std::string& text) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    }
    // The holders folder starts empty, meaning nothing is stacked on the disk; a test adds an
    // entry to change that.
    void Disk(const std::string& name, const std::string& number) {
        Write("sys/block/" + name + "/dev", number + "\n");
        fs::create_directories(root / "sys/block" / name / "holders");
    }
    // A partition sits inside its disk's folder, as in sysfs, which is how its use can be traced
    // back to the whole disk.
    void Partition(const std::string& disk, const std::string& name, const std::string& number) {
        Write("sys/block/" + disk + "/" + name + "/dev", number + "\n");
        Write("sys/block/" + disk + "/" + name + "/partition", "1\n");
        fs::create_directories(root / "sys/block" / disk / name / "holders");
    }
    // Asks the fixture's own backend directly, so the answer comes from the fake tree and not from
    // the real machine.
    DiskUse Use(const std::string& path) { return backend->DiskInUse(path); }

    // The third field is the device number: 8:2 puts "/" on sda2 and 8:1 puts /boot on sda1.
    static constexpr const char* kSystemMounts =
        "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/root rw\n"
        "30 28 8:1 / /boot rw,relatime shared:3 - vfat /dev/sda1 rw\n";
    static constexpr const char* kSwapsHeader =
        "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";

    fs::path root;
    // Declared before the backend so that it is destroyed after it: the backend holds a probe made
    // from this object, and entries added after SetUp still reach it.
    testsupport::ScriptedClaims claims;
    std::shared_ptr<platform::Backend> backend;
};

TEST_F(LinuxDiskUse, TheSystemDiskIsMountedAndTheOthersFree) {
    // The table never lists 8:0, the disk itself; the mounts of its partitions make the whole disk
    // Mounted.
    EXPECT_STREQ(UseName(Use("\\\\.\\PhysicalDrive0")), "Mounted");
    // "/" is mounted from "/dev/root", a name sysfs does not know: its number decides.
    EXPECT_STREQ(UseName(Use("\\\\.\\C:")), "Mounted");
    EXPECT_STREQ(UseName(Use("\\\\.\\PhysicalDrive1")), "Free");
    EXPECT_STREQ(UseName(Use("\\\\.\\PhysicalDrive2")), "Free");
}

TEST_F(LinuxDiskUse, SwapSpaceAndHoldersCountAsUse) {
    // Swap on the partition sdb1 must count for the whole of sdb, which has no mount.
    Write("proc/swaps", std::string(kSwapsHeader) + "/dev/sdb1\tpartition\t4194300\t0\t-2\n");
    // One entry among the holders is enough for Held, even with no mount or swap on the disk.
    fs::create_directories(root / "sys/block/sdc/holders/md0");
    EXPECT_STREQ(UseName(Use("\\\\.\\PhysicalDrive1")), "Swap");
    EXPECT_STREQ(UseName(Use("\\\\.\\PhysicalDrive2")), "Held");
}

TEST_F(LinuxDiskUse, ADiskTheKernelKeepsClaimedWithoutAMountOfOursCountsAsClaimed) {
    // Claims are keyed by device path under the fake dev folder, and a claim on a partition counts
    // for its disk. With no mount, swap or holder on sdb, the claim alone decides.
    claims.claimed.insert((root / "dev/sdb1").string());
    EXPECT_STREQ(UseName(Use("\\\\.\\PhysicalDrive1")), "Claimed");
    // A probe that cannot tell must not end as Free, although nothing else speaks against sdc.
    claims.cannotTell.insert((root / "dev/sdc").string());
    EXPECT_STREQ(UseName(Use("\\\\.\\PhysicalDrive2")), "Unknown");
}

TEST_F(LinuxDiskUse, AMountMadeAfterAnEarlierAnswerCounts) {
    // This first query matters: an implementation that kept its answer or the table from here
    // would fail the check after the rewrite.
    EXPECT_STREQ(UseName(Use("\\\\.\\PhysicalDrive1")), "Free");
    // 8:17 is sdb1. The line has no "shared" field before the dash, unlike the standard ones, so
    // the fields after it cannot be found by a fixed position.
    Write("proc/mountinfo",
          std::string(kSystemMounts) + "60 28 8:17 / /media/usb rw - exfat /dev/sdb1 rw\n");
    EXPECT_STREQ(UseName(Use("\\\\.\\PhysicalDrive1")), "Mounted");
}

TEST_F(LinuxDiskUse, WhatCannotBeToldCountsAsInUse) {
    EXPECT_STREQ(UseName(Use("\\\\.\\PhysicalDrive3")), "Unknown") << "no such disk";
    EXPECT_STREQ(UseName(Use("\\\\.\\Z:")), "Unknown") << "no such volume";
    // The same disk is Free while the table exists, so a missing table must not be read as an
    // empty one.
    fs::remove(root / "proc/mountinfo");
    EXPECT_STREQ(UseName(Use("\\\\.\\PhysicalDrive2")), "Unknown") << "no mount table";
}

}  // namespace
