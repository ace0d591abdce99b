// The simulated machine as a whole: machine files load with their defaults or fail with one
// message naming the file and the field, disks open by their names, the virtual clock moves
// only when commands run or waits wait, the system libraries answer as configured, and every
// control a disk receives is recorded.
#include "platform/sim/sim_machine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "platform/sim/sim_device.h"
#include "platform/sim/sim_entry.h"
#include "tests/support/sim_fixture.h"

namespace {

using namespace platform;
using platform::sim::Bus;
using platform::sim::FaultType;
using platform::sim::MakeFault;
using platform::sim::SenseFormat;
using Bytes = std::vector<std::uint8_t>;

class SimMachineTest : public testsupport::SimMachineFixture {
  protected:
    // Opens a device on the machine itself, below the handle calls, so tests can send ATA requests
    // and read the error directly. On failure the result is null and error says why.
    std::unique_ptr<platform::Device> OpenDevice(const std::string& path, std::uint32_t& error) {
        return Machine().Open(path, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, error);
    }

    // Builds an IDENTIFY DEVICE request (ECh) that reads into the caller's block. The request
    // holds only a pointer to it, so the block must outlive the request and must not be resized in
    // between.
    static AtaRequest Identify(Bytes& block) {
        AtaRequest request;
        request.controlCode = IOCTL_ATA_PASS_THROUGH_DIRECT;
        request.current[kCommand] = 0xEC;
        request.direction = DataDirection::In;
        request.length = static_cast<std::uint32_t>(block.size());
        request.data = block.data();
        return request;
    }
};

// ---------------------------------------------------------------------------------------------
// Machine files

TEST_F(SimMachineTest, BundledMachinesLoadWithTheirDisks) {
    sim::SimMachine* sata = UseMachine("korvane_sata");
    ASSERT_NE(sata, nullptr);
    EXPECT_EQ(sata->DiskCount(), 1u);
    EXPECT_EQ(sata->Disk(0)->Config().drive.firmware, "W1X01100");

    sim::SimMachine* mixed = UseMachine("mixed");
    ASSERT_NE(mixed, nullptr);
    // Fatal, because the loop below would otherwise follow a null or missing disk.
    ASSERT_EQ(mixed->DiskCount(), 5u);
    // Listed in the order of the disk numbers, which index this array.
    const Bus buses[] = {Bus::Sata, Bus::Usb, Bus::Scsi, Bus::Raid, Bus::Ide};
    for (int n = 0; n < 5; ++n) EXPECT_EQ(mixed->Disk(n)->Config().bus, buses[n]) << n;
    EXPECT_FALSE(mixed->Disk(4)->Config().drive.lba48);
    EXPECT_EQ(mixed->Disk(1)->Config().senseFormat, SenseFormat::Fixed);

    sim::SimMachine* bench = UseMachine("bench_1gib");
    ASSERT_NE(bench, nullptr);
    // 1 GiB is 2,097,152 sectors of 512 bytes.
    EXPECT_EQ(bench->Disk(0)->Image().Size(), 1073741824u);
}

TEST_F(SimMachineTest, AnEmptyDiskEntryIsASmallValidKorvaneSsd) {
    // The entry is empty, so every value checked below is a default. Changing a default means
    // changing this test.
    sim::SimMachine* machine = UseMachineText(R"({"disks": [{}]})");
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(machine->WindowsRelease(), 13);
    const sim::DiskConfig& disk = machine->Disk(0)->Config();
    EXPECT_EQ(disk.bus, Bus::Sata);
    EXPECT_EQ(disk.senseFormat, SenseFormat::Fixed);
    EXPECT_EQ(disk.drive.kind, sim::DriveKind::KorvaneSsd);
    EXPECT_EQ(disk.drive.sectors, 2097152u);
    EXPECT_TRUE(disk.drive.lba48);
    EXPECT_TRUE(disk.drive.integrity);
    // In ATA terms a rotation rate of 1 stands for a drive that does not rotate.
    EXPECT_EQ(disk.drive.rotationRate, 1);
    EXPECT_EQ(disk.drive.model, "KORVANE SSD 1GB");
    EXPECT_EQ(disk.drive.firmware, "W1X00100");

    std::uint32_t error = 0;
    auto device = OpenDevice("\\\\.\\PhysicalDrive0", error);
    ASSERT_NE(device, nullptr);
    Bytes block(512);
    AtaRequest request = Identify(block);
    AtaResult result;
    ASSERT_TRUE(device->ExecuteAta(request, result, error));
    // Ready and seek complete, with the error bit clear.
    EXPECT_EQ(result.current[kCommand], 0x50);
    // The low byte of the last identify word is the signature A5h, which says that a checksum
    // follows in byte 511.
    EXPECT_EQ(block[510], 0xA5);
}

TEST_F(SimMachineTest, AMachineWithoutDisksIsValid) {
    sim::SimMachine* machine = UseMachineText(R"({"os": {"windowsRelease": 5}})");
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(machine->DiskCount(), 0u);
    EXPECT_EQ(machine->WindowsRelease(), 5);
}

TEST_F(SimMachineTest, CommentsAndUnknownSectionsOfLaterFormatsAreAccepted) {
    sim::SimMachine* machine = UseMachineText(R"({
        // a comment
        "volumes": [{"letter": "C"}], "usbTree": {},
        "disks": [{"number": 3}]
    })");
    ASSERT_NE(machine, nullptr);
    // Disks are found by their number and not by their place in the list: this one is the first
    // entry, yet answers to 3.
    EXPECT_NE(machine->Disk(3), nullptr);
}

TEST(SimMachineFileTest, TheDocumentedExampleLoads) {
    // Found from the folder of test machines that the build passes in, so the test does not depend
    // on the working directory.
    const std::string doc =
        std::string(TARVOLIN_TEST_MACHINES) + "/../../docs/simulated-machine.md";
    std::ifstream file(doc);
    ASSERT_TRUE(file) << doc;
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // The first JSON block of the document is the example. The fence and its line break are eight
    // characters, hence the start + 8 below.
    const std::size_t start = text.find("```json\n");
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = text.find("```", start + 8);
    ASSERT_NE(end, std::string::npos);
    // Declared before the loaded machine, so it is destroyed after it and the folder is still
    // there while the machine lives.
    testsupport::TempFolder folder;
    sim::MachineLoad load =
        testsupport::LoadMachineText(text.substr(start + 8, end - start - 8), folder);
    ASSERT_NE(load.machine, nullptr) << load.error;
    EXPECT_EQ(load.machine->DiskCount(), 2u);
    EXPECT_FALSE(load.machine->Disk(1)->Config().sat);
}

// Each text has one mistake and must give one exact message, with the field's full path and its
// place in any list. Rewording a message in the loader means changing its row here.
TEST(SimMachineFileTest, BrokenFilesGiveOneMessageNamingTheFileAndTheField) {
    struct Case {
        const char* json;
        std::string message;  // after "<file>: "
    };
    // Several rows sit on a limit. 281474976710656 is 2^48, too many sectors for 48-bit
    // addressing, and 268435455 is 2^28 - 1. The largest transfer, 4294966784, is 2^32 - 512, the
    // last whole sector below 32 bits; 5000 is no multiple of 512, and 2048 is one but lies below
    // the minimum. Interface paths and library names count as repeated even when only their case
    // differs.
    const Case cases[] = {
        {"[]", "(top level): expected an object"},
        {R"({"disks": {}})", "disks: expected a list"},
        {R"({"disk": []})", "disk: unknown field (did you mean \"disks\"?)"},
        {R"({"disks": [{}, {"drive": {"sectors": 0}}]})",
         "disks[1].drive.sectors: expected a positive integer"},
        {R"({"disks": [{"drive": {"sectors": -1}}]})",
         "disks[0].drive.sectors: expected a positive integer"},
        {R"({"disks": [{"drive": {"sectors": 1.5}}]})",
         "disks[0].drive.sectors: expected a positive integer"},
        {R"({"disks": [{"drive": {"sectors": "big"}}]})",
         "disks[0].drive.sectors: expected a positive integer"},
        {R"({"disks": [{"drive": {"sectors": 281474976710656}}]})",
         "disks[0].drive.sectors: expected a positive integer"},
        {R"({"disks": [{"drive": {"sector": 5}}]})",
         "disks[0].drive.sector: unknown field (did you mean \"sectors\"?)"},
        {R"({"disks": [{"drive": {"lba48": false, "sectors": 500118192}}]})",
         "disks[0].drive.sectors: expected at most 268435455 on a drive without 48-bit "
         "addressing"},
        {R"({"disks": [{"drive": {"lba48": "yes"}}]})",
         "disks[0].drive.lba48: expected true or false"},
        {R"({"disks": [{"drive": {"kind": "hdd"}}]})",
         "disks[0].drive.kind: expected \"korvane-ssd\" or \"other\""},
        {R"({"disks": [{"drive": {"wwn": "50025381"}}]})",
         "disks[0].drive.wwn: expected 16 hex digits (or \"\" for none)"},
        {R"({"disks": [{"drive": {"wwn": "5002538153B1A0DZ"}}]})",
         "disks[0].drive.wwn: expected 16 hex digits (or \"\" for none)"},
        {R"({"disks": [{"drive": {"firmware": "W1X011000"}}]})",
         "disks[0].drive.firmware: expected at most 8 characters"},
        {R"({"disks": [{"drive": {"model": "KORVANE SSD 256GB WITH A MUCH TOO LONG NAME"}}]})",
         "disks[0].drive.model: expected at most 40 characters"},
        {R"({"disks": [{"drive": {"serial": 12345}}]})", "disks[0].drive.serial: expected a text"},
        {R"({"disks": [{"drive": {"rotationRate": 70000}}]})",
         "disks[0].drive.rotationRate: expected an integer from 0 to 65535"},
        {R"({"disks": [{"drive": {"security": {"frozn": true}}}]})",
         "disks[0].drive.security.frozn: unknown field (did you mean \"frozen\"?)"},
        {R"({"disks": [{"drive": {"identifyWords": {"300": 1}}}]})",
         "disks[0].drive.identifyWords.300: expected a word number from 0 to 255"},
        {R"({"disks": [{"bus": "firewire"}]})",
         "disks[0].bus: expected one of \"sata\", \"ide\", \"scsi\", \"raid\", \"usb\", \"sas\""},
        {R"({"disks": [{"bus": "sata", "sat": false}]})",
         "disks[0].sat: only a \"usb\" or \"sas\" disk sits behind a bridge"},
        {R"({"disks": [{"senseFormat": "compact"}]})",
         "disks[0].senseFormat: expected \"descriptor\" or \"fixed\""},
        {R"({"disks": [{"scsiAddress": {"port": 256}}]})",
         "disks[0].scsiAddress.port: expected an integer from 0 to 255"},
        {R"({"disks": [{"number": 1}, {"number": 1}]})",
         "disks[1].number: 1 is already the number of disks[0]"},
        {R"({"disks": [{"interfacePath": "\\\\?\\ide#disk"}, {"interfacePath": "\\\\?\\IDE#DISK"}]})",
         "disks[1].interfacePath: already the interface path of disks[0]"},
        {R"({"disks": [{"image": ""}]})", "disks[0].image: expected the path of an image file"},
        {R"({"disks": [{"maxTransferBytes": 5000}]})",
         "disks[0].maxTransferBytes: expected a whole number of 512-byte sectors from 4096 to "
         "4294966784"},
        {R"({"disks": [{"maxTransferBytes": 2048}]})",
         "disks[0].maxTransferBytes: expected a whole number of 512-byte sectors from 4096 to "
         "4294966784"},
        {R"({"disks": [{"maxTransferBytes": "128K"}]})",
         "disks[0].maxTransferBytes: expected a whole number of 512-byte sectors from 4096 to "
         "4294966784"},
        {R"({"disks": [{"faults": [{"type": "explode"}]}]})",
         "disks[0].faults[0].type: expected one of \"openFails\", \"ataError\", \"dataMissing\", "
         "\"shortData\", \"delay\", \"callFails\", \"badChecksum\", \"scsiStatus\", "
         "\"vendorUnanswered\", \"wrongTag\", \"thresholdsFail\", \"eepromFails\", "
         "\"eraseFails\""},
        {R"({"disks": [{"faults": [{"type": "ataError", "times": 0}]}]})",
         "disks[0].faults[0].times: expected an integer from 1 to 4294967295"},
        {R"({"disks": [{"faults": [{"type": "delay"}]}]})",
         "disks[0].faults[0].seconds: a delay needs its number of seconds"},
        {R"({"disks": [{"faults": [{"type": "delay", "seconds": -2}]}]})",
         "disks[0].faults[0].seconds: expected a number of seconds, 0 or more"},
        {R"({"disks": [{"faults": [{"type": "ataError", "lastLba": 9}]}]})",
         "disks[0].faults[0].lastLba: needs \"firstLba\" as well"},
        {R"({"disks": [{"faults": [{"type": "openFails", "command": 236}]}]})",
         "disks[0].faults[0].command: unknown field"},
        {R"({"disks": [{"faults": [{"type": "ataError", "command": "0x1G"}]}]})",
         "disks[0].faults[0].command: expected a number from 0 to 255 or a hex text such as "
         "\"0x51\""},
        {R"({"disks": [{"faults": [{"type": "scsiStatus", "sense": []}]}]})",
         "disks[0].faults[0].sense: expected 1 to 252 bytes"},
        {R"({"os": {"windowsRelease": "x"}})",
         "os.windowsRelease: expected an integer from 0 to 255"},
        {R"({"os": {"release": 6}})", "os.release: unknown field"},
        {R"({"online": "yes"})", "online: expected true or false"},
        {R"({"onlin": true})", "onlin: unknown field (did you mean \"online\"?)"},
        {R"({"formatLibraries": {"fmifs.dll": {"exports": "FormatEx"}}})",
         "formatLibraries.fmifs.dll.exports: expected a list"},
        {R"({"formatLibraries": {"fmifs.dll": {}, "FMIFS.DLL": {}}})",
         "formatLibraries.fmifs.dll: this library is already described under another spelling"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // A new folder for each case, so no file of an earlier case is in the way.
        testsupport::TempFolder folder;
        sim::MachineLoad load = testsupport::LoadMachineText(c.json, folder);
        EXPECT_EQ(load.machine, nullptr);
        // The whole text is compared, so a second message or a missing field name would fail as
        // well.
        EXPECT_EQ(load.error, folder.Path() + "/machine.json: " + c.message);
    }
}

TEST(SimMachineFileTest, UnreadableOrMalformedFilesNameTheFileAndThePosition) {
    testsupport::TempFolder folder;
    const std::string missing = folder.Path() + "/missing.json";
    EXPECT_EQ(sim::LoadMachine(missing).error, missing + ": cannot read the file: no such file");
    // A folder gets a reason of its own, apart from the one for a missing file.
    EXPECT_EQ(sim::LoadMachine(folder.Path()).error,
              folder.Path() + ": cannot read the file: it is a folder");

    const std::string truncated = folder.Write("truncated.json", "{\n  \"disks\": [\n");
    sim::MachineLoad load = sim::LoadMachine(truncated);
    EXPECT_EQ(load.machine, nullptr);
    // rfind with position 0 asks whether the text starts with this. What the parser adds after the
    // position is left open.
    EXPECT_EQ(load.error.rfind(truncated + ": parse error at line 3, column 1:", 0), 0u)
        << load.error;

    const std::string empty = folder.Write("empty.json", "");
    EXPECT_EQ(sim::LoadMachine(empty).error.rfind(empty + ": parse error at line 1, column 1:", 0),
              0u);
}

TEST(SimMachineFileTest, NumbersThatCannotBeReadNameTheirField) {
    struct Case {
        const char* json;
        std::string start;  // of the message after "<file>: "
    };
    // Values such as 1e400 are well-formed JSON but exceed what a double can hold, about 1.8e308.
    // The others are malformed, and the column is that of the character that cannot follow: in the
    // third row the minus sign is at column 27 and the brace at 28. In both kinds the message must
    // lead with the field, and a bare number has no field, so it gets "(top level)".
    const Case cases[] = {
        {R"({"disks": [{"drive": {"sectors": 1e400}}]})",
         "disks[0].drive.sectors: number overflow parsing '1e400'"},
        {R"({"disks": [{}, {"faults": [{"type": "scsiStatus", "sense": [112, 0, -1e999]}]}]})",
         "disks[1].faults[0].sense[2]: number overflow parsing '-1e999'"},
        {R"({"os": {"windowsRelease": -}})",
         "os.windowsRelease: parse error at line 1, column 28: syntax error while parsing value - "
         "invalid number; expected digit after '-'"},
        {R"({"volumes": [{"letter": "C", "totalBytes": 1.e3}]})",
         "volumes[0].totalBytes: parse error at line 1, column 46: syntax error while parsing "
         "value - invalid number; expected digit after '.'"},
        {"2e999", "(top level): number overflow parsing '2e999'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        testsupport::TempFolder folder;
        sim::MachineLoad load = testsupport::LoadMachineText(c.json, folder);
        EXPECT_EQ(load.machine, nullptr);
        EXPECT_EQ(load.error.rfind(folder.Path() + "/machine.json: " + c.start, 0), 0u)
            << load.error;
    }
}

TEST(SimMachineFileTest, AKeyGivenTwiceInOneObjectIsRefusedWithItsPath) {
    struct Case {
        const char* json;
        std::string field;
    };
    // A repeated key is refused even where the values differ or the first one is an empty object,
    // so neither value silently wins.
    const Case cases[] = {
        {R"({"os": {}, "disks": [], "os": {"windowsRelease": 5}})", "os"},
        {R"({"disks": [{}, {"drive": {"model": "A", "serial": "S", "model": "B"}}]})",
         "disks[1].drive.model"},
        {R"({"disks": [{"faults": [{"type": "delay", "seconds": 1, "seconds": 2}]}]})",
         "disks[0].faults[0].seconds"},
        // Unknown top-level sections are allowed, but not twice.
        {R"({"later": 1, "later": 2})", "later"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        testsupport::TempFolder folder;
        sim::MachineLoad load = testsupport::LoadMachineText(c.json, folder);
        EXPECT_EQ(load.machine, nullptr);
        EXPECT_EQ(load.error,
                  folder.Path() + "/machine.json: " + c.field + ": the key is given twice");
    }
    testsupport::TempFolder folder;
    // The counterpart: the keys are tracked for each object, so two disks may both have a number.
    EXPECT_NE(testsupport::LoadMachineText(R"({"disks": [{"number": 0}, {"number": 1}]})", folder)
                  .machine,
              nullptr)
        << "the same key in two objects is no repetition";
}

TEST(SimMachineFileTest, NestingFarDeeperThanAnyMachineIsRefusedWhereItGoesTooDeep) {
    // Three levels, then lists in lists: the 62nd list would be the 65th level.
    const std::string deep = R"({"later": [{"x": )" + std::string(100, '[') + "]}]}";
    // The first list is the value of x itself, so 61 indexes after it name the 62nd. The text
    // never closes its hundred lists properly; the message about depth shows that reading stops at
    // the limit, before that end is reached.
    std::string field = "later[0].x";
    for (int list = 0; list < 61; ++list) field += "[0]";
    testsupport::TempFolder folder;
    const sim::MachineLoad load = testsupport::LoadMachineText(deep, folder);
    EXPECT_EQ(load.machine, nullptr);
    EXPECT_EQ(load.error,
              folder.Path() + "/machine.json: " + field + ": nested deeper than 64 levels");
}

TEST(SimMachineFileTest, OnlyARegularFileOfAtMostSixteenMebibytesIsRead) {
    testsupport::TempFolder folder;
    // The type of the file has to be checked without opening it in a way that waits, or this test
    // would hang instead of failing.
    const std::string fifo = folder.Path() + "/fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO without a writer would block a plain open for ever.
    EXPECT_EQ(sim::LoadMachine(fifo).error,
              fifo + ": cannot read the file: it is not a regular file");
    // A device that gives bytes without end and has no useful size, so a limit on the size alone
    // would not stop it.
    EXPECT_EQ(sim::LoadMachine("/dev/zero").error,
              "/dev/zero: cannot read the file: it is not a regular file");

    // Files of zero bytes (sparse): one at the cap is read and parsed, one byte more is not.
    const std::uint64_t cap = 16u * 1024 * 1024;
    const std::string atCap = folder.Write("at-cap.json", "");
    // Growing an empty file this way writes no data, so the test needs no 16 MiB of disk space.
    ASSERT_EQ(::truncate(atCap.c_str(), static_cast<off_t>(cap)), 0);
    // A parse error is the wanted result: it shows that the file passed the size check and was
    // read, and that its first zero byte is no JSON.
    EXPECT_EQ(sim::LoadMachine(atCap).error.rfind(atCap + ": parse error at line 1, column 1", 0),
              0u);
    const std::string overCap = folder.Write("over-cap.json", "");
    // One byte over the cap, which makes the limit inclusive: exactly 16 MiB is allowed.
    ASSERT_EQ(::truncate(overCap.c_str(), static_cast<off_t>(cap + 1)), 0);
    const sim::MachineLoad load = sim::LoadMachine(overCap);
    EXPECT_EQ(load.machine, nullptr);
    EXPECT_EQ(load.error, overCap + ": cannot read the file: it is larger than 16 MiB");
}

TEST(SimMachineFileTest, AnImageThatCannotBeOpenedIsNamedWithItsReason) {
    testsupport::TempFolder folder;
    // The relative image path is taken from the folder of the machine file, as the message's full
    // path shows. The first disk names no image and causes no complaint.
    sim::MachineLoad load =
        testsupport::LoadMachineText(R"({"disks": [{}, {"image": "nope/disk.img"}]})", folder);
    EXPECT_EQ(load.machine, nullptr);
    EXPECT_EQ(load.error, folder.Path() + "/machine.json: disks[1].image: cannot open \"" +
                              folder.Path() + "/nope/disk.img\": No such file or directory");
}

// ---------------------------------------------------------------------------------------------
// Images

TEST_F(SimMachineTest, AnImageFileBesideTheMachineKeepsItsDataAcrossLoads) {
    const std::string json = R"({"disks": [{"image": "disk0.img", "drive": {"sectors": 4096}}]})";
    const Bytes data(512, 0x5A);
    {
        sim::SimMachine* machine = UseMachineText(json);
        ASSERT_NE(machine, nullptr);
        // Written at sector 100 rather than at the start, so that reading it back also checks the
        // offset.
        ASSERT_TRUE(machine->Disk(0)->Image().Write(100 * 512, data.data(), data.size()));
        EXPECT_FALSE(machine->Disk(0)->Image().Temporary());
    }
    // The image did not exist before; loading the machine made it, beside the machine file.
    EXPECT_TRUE(std::filesystem::exists(Temp().Path() + "/disk0.img"));
    // The second load must open the image that is there. Creating it anew would lose the sector
    // read back below.
    sim::SimMachine* again = UseMachineText(json);
    ASSERT_NE(again, nullptr);
    Bytes back(512);
    ASSERT_TRUE(again->Disk(0)->Image().Read(100 * 512, back.data(), back.size()));
    EXPECT_EQ(back, data);
}

TEST(SimMachineImageTest, TemporaryImagesLeaveNoFileBehind) {
    testsupport::TempFolder folder;
    const char* previous = std::getenv("TMPDIR");
    // Copied before setenv runs, because a change to the environment may invalidate the pointer
    // that getenv returned.
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("TMPDIR", folder.Path().c_str(), 1);
    {
        // The machine lives only in this block, so its images are closed before the last check
        // that the folder is empty.
        sim::MachineLoad load = sim::LoadMachineFromText(R"({"disks": [{}, {}]})", "inline.json");
        ASSERT_NE(load.machine, nullptr) << load.error;
        EXPECT_TRUE(load.machine->Disk(0)->Image().Temporary());
        const Bytes data(512, 1);
        EXPECT_TRUE(load.machine->Disk(1)->Image().Write(0, data.data(), data.size()));
        // Checked while the images are open and one has been written: they have no name in the
        // folder even then, so a run that is killed would leave none either.
        EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
    }
    // A variable that was not set is removed again, since an empty TMPDIR is not the same as none.
    if (previous != nullptr)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

// ---------------------------------------------------------------------------------------------
// Opening disks

TEST_F(SimMachineTest, DisksOpenByNumberOrInterfacePathInAnyCase) {
    ASSERT_NE(UseMachine("mixed"), nullptr);
    struct Case {
        const char* path;
        int disk;  // -1: no such device
    };
    // The machine has disks 0 to 4, so 5 is the first number without one. The number must be plain
    // digits without a leading zero or anything after it, and a volume's name opens no disk.
    const Case cases[] = {
        {"\\\\.\\PhysicalDrive0", 0},
        {"\\\\.\\physicaldrive3", 3},
        {"\\\\.\\PHYSICALDRIVE4", 4},
        {"\\\\?\\USBSTOR#DISK&VEN_KORVANE&PROD_SSD_64GB&REV_0110#0123456789AB&0#{53F56307-B6BF-"
         "11D0-94F2-00A0C91EFB8B}",
         1},
        {"\\\\.\\PhysicalDrive5", -1},
        {"\\\\.\\PhysicalDrive01", -1},
        {"\\\\.\\PhysicalDrive", -1},
        {"\\\\.\\PhysicalDrive0x", -1},
        {"\\\\.\\C:", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::uint32_t error = 0;
        auto device = OpenDevice(c.path, error);
        if (c.disk < 0) {
            EXPECT_EQ(device, nullptr);
            // Error 2 is ERROR_FILE_NOT_FOUND, whatever is wrong with the name.
            EXPECT_EQ(error, 2u);
            continue;
        }
        ASSERT_NE(device, nullptr);
        // The cast is unchecked and holds because the simulated machine hands out its own device
        // type.
        EXPECT_EQ(static_cast<sim::SimDevice&>(*device).Disk().Number(), c.disk);
    }
}

TEST_F(SimMachineTest, OpenFailureFaultRefusesTheFirstOpensWithItsError) {
    ASSERT_NE(UseMachineText(R"({"disks": [{"faults": [{"type": "openFails", "error": 5,
                                 "times": 2}]}]})"),
              nullptr);
    // The fault counts the opens it refuses: with "times" at 2 the first two fail with error 5,
    // access denied, and the third goes through.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The share mode 3 is read and write sharing together.
        HANDLE handle = CreateFile("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, 3);
        EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), 5u);
    }
    HANDLE handle = CreateFile("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, 3);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
}

TEST_F(SimMachineTest, AMissingDiskFailsEveryOpenWithFileNotFound) {
    // Without "times" the fault is never used up, and without "error" it gives 2, file not found,
    // which together look like a disk that is not there.
    ASSERT_NE(UseMachineText(R"({"disks": [{"faults": [{"type": "openFails"}]}]})"), nullptr);
    for (int attempt = 0; attempt < 4; ++attempt) {
        EXPECT_EQ(CreateFile("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE, 3),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), 2u);
    }
}

// ---------------------------------------------------------------------------------------------
// The virtual clock

TEST_F(SimMachineTest, TheCounterRunsInNanosecondsAndWaitsMoveItAtOnce) {
    ASSERT_NE(UseMachineText("{}"), nullptr);
    // A billion ticks a second, so differences of the counter are nanoseconds and need no
    // conversion.
    EXPECT_EQ(QueryPerformanceFrequency(), 1'000'000'000);
    const std::int64_t start = QueryPerformanceCounter();
    EXPECT_EQ(QueryPerformanceCounter(), start) << "nothing moves the clock by itself";
    WaitStep(2.5);
    // Exact, not merely close: the wait adds precisely its own length.
    EXPECT_EQ(QueryPerformanceCounter() - start, 2'500'000'000);
}

TEST_F(SimMachineTest, AWaitLoopForAMinuteEndsAtOnceInRealTime) {
    ASSERT_NE(UseMachineText("{}"), nullptr);
    const std::int64_t start = QueryPerformanceCounter();
    int steps = 0;
    // The steady clock of the host, which the virtual clock does not touch, measures what the loop
    // really costs.
    const auto realStart = std::chrono::steady_clock::now();
    for (;;) {
        const double elapsed = (QueryPerformanceCounter() - start) / 1e9;
        if (elapsed >= 60.0) break;
        WaitStep(60.0 - elapsed);
        ++steps;
    }
    // One wait should cover the minute. A second is allowed in case rounding to whole nanoseconds
    // leaves the first a little short.
    EXPECT_LE(steps, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
}

TEST_F(SimMachineTest, ZeroNegativeOrInvalidWaitsStillMoveTheClockForward) {
    ASSERT_NE(UseMachineText("{}"), nullptr);
    // None of these gives a usable step: zero, negative, far below a nanosecond, and not a number.
    // Each must still move the clock by at least a microsecond, or a loop that waits for a time to
    // come would never end, and by at most a millisecond, so that it does not leap.
    for (double seconds : {0.0, -3.0, 1e-15, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(seconds);
        const std::int64_t before = Machine().NowNanoseconds();
        Machine().Idle(seconds);
        EXPECT_GE(Machine().NowNanoseconds() - before, 1000);
        EXPECT_LE(Machine().NowNanoseconds() - before, 1000000);
    }
    const std::int64_t before = Machine().NowNanoseconds();
    // Infinity has no value in nanoseconds, so the wait must be cut to something that fits. The
    // clock may not turn back.
    Machine().Idle(std::numeric_limits<double>::infinity());
    EXPECT_GT(Machine().NowNanoseconds(), before) << "an endless wait cannot overflow the clock";
}

TEST_F(SimMachineTest, CommandsMoveTheClockByARealisticLatency) {
    ASSERT_NE(UseMachineText(R"({"disks": [{}]})"), nullptr);
    std::uint32_t error = 0;
    auto device = OpenDevice("\\\\.\\PhysicalDrive0", error);
    Bytes block(512);
    AtaRequest identify = Identify(block);
    AtaResult result;
    std::int64_t before = Machine().NowNanoseconds();
    ASSERT_TRUE(device->ExecuteAta(identify, result, error));
    const std::int64_t identifyTook = Machine().NowNanoseconds() - before;
    EXPECT_GT(identifyTook, 0);
    // Under a millisecond of virtual time for one block of 512 bytes.
    EXPECT_LT(identifyTook, 1'000'000);

    Bytes big(512 * 1024);
    AtaRequest read;
    read.controlCode = IOCTL_ATA_PASS_THROUGH_DIRECT;
    // A 48-bit command splits its sector count over two register sets: 04h in the previous one and
    // 00h in the current one make 0400h, or 1024 sectors, which fill the 512 KiB buffer exactly.
    read.current[kCount] = 0x00;
    read.previous[kCount] = 0x04;  // 1024 sectors
    // The bit that selects LBA addressing.
    read.current[kDevice] = 0x40;
    // READ DMA EXT, which is why lba48 is set and the previous registers count.
    read.current[kCommand] = 0x25;
    read.lba48 = true;
    read.dma = true;
    read.direction = DataDirection::In;
    read.length = static_cast<std::uint32_t>(big.size());
    read.data = big.data();
    before = Machine().NowNanoseconds();
    ASSERT_TRUE(device->ExecuteAta(read, result, error));
    EXPECT_EQ(result.current[kCommand], 0x50);
    const std::int64_t readTook = Machine().NowNanoseconds() - before;
    EXPECT_GT(readTook, identifyTook) << "a larger transfer takes longer";
    EXPECT_LT(readTook, 10'000'000);
}

// Four threads wait 1000 times for a millisecond each, so the clock must gain exactly 4 seconds.
// An addition lost between two threads would leave it short.
TEST_F(SimMachineTest, ConcurrentWaitsAddUpExactly) {
    ASSERT_NE(UseMachineText("{}"), nullptr);
    const std::int64_t before = Machine().NowNanoseconds();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 1000; ++i) Machine().Idle(0.001);
        });
    // All threads must be done before the clock is read, and a thread object destroyed without a
    // join would end the program.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(Machine().NowNanoseconds() - before, 4'000'000'000);
}

// ---------------------------------------------------------------------------------------------
// System libraries

TEST_F(SimMachineTest, FormatLibrariesArePresentUnlessTheMachineSaysOtherwise) {
    // An empty machine file describes no libraries, so the defaults answer here.
    ASSERT_NE(UseMachineText("{}"), nullptr);
    HMODULE fmifs = LoadLibrary("fmifs.dll");
    EXPECT_NE(fmifs, 0u);
    EXPECT_NE(GetModuleHandle("fmifs.dll"), 0u);
    EXPECT_NE(GetProcAddress(fmifs, "FormatEx"), 0u);
    FreeLibrary(fmifs);

    // A library that does not load has no module handle and no exports either. Naming the exports
    // replaces the default list, so SHFormatDrive is gone from the second library.
    ASSERT_NE(UseMachineText(R"({"formatLibraries": {
        "FMIFS.DLL": {"loads": false},
        "Shell32.dll": {"exports": ["ShellExecuteA"]}}})"),
              nullptr);
    EXPECT_FALSE(Machine().LibraryLoads("fmifs.dll"));
    EXPECT_FALSE(Machine().LibraryHasModuleHandle("fmifs.dll"));
    EXPECT_FALSE(Machine().LibraryExports("fmifs.dll", "FormatEx"));
    // Library names match in any case, in the machine file as well as in the question.
    EXPECT_TRUE(Machine().LibraryLoads("SHELL32.DLL"));
    EXPECT_TRUE(Machine().LibraryHasModuleHandle("shell32.dll"));
    EXPECT_TRUE(Machine().LibraryExports("Shell32.dll", "ShellExecuteA"));
    EXPECT_FALSE(Machine().LibraryExports("Shell32.dll", "SHFormatDrive"));
    EXPECT_FALSE(Machine().LibraryExports("Shell32.dll", "shellexecutea"))
        << "entry points match exactly";

    ASSERT_NE(UseMachineText(R"({"formatLibraries": {"fmifs.dll": {"moduleHandle": false}}})"),
              nullptr);
    // The module handle can be denied by itself: the library still loads.
    EXPECT_TRUE(Machine().LibraryLoads("fmifs.dll"));
    EXPECT_FALSE(Machine().LibraryHasModuleHandle("fmifs.dll"));
}

// ---------------------------------------------------------------------------------------------
// The record of controls

TEST_F(SimMachineTest, EveryControlIsRecordedWithItsBlockAndTheDecodedCommand) {
    ASSERT_NE(UseMachineText(R"({"disks": [{}]})"), nullptr);
    std::uint32_t error = 0;
    auto device = OpenDevice("\\\\.\\PhysicalDrive0", error);
    Bytes data(2 * 512);
    // Dividing by four gives the first sector the values 0 to 127 and the second 128 to 255, so
    // the check of the recorded data can tell which sector was kept.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 4);
    // Any bytes will do: the block is recorded as it was given and not compared with the request.
    const Bytes block = {1, 2, 3, 4, 5};

    AtaRequest write;
    write.controlCode = IOCTL_ATA_PASS_THROUGH_DIRECT;
    write.current[kCount] = 2;
    write.current[kLbaLow] = 9;
    write.current[kDevice] = 0x40;
    // WRITE DMA, a 28-bit command, so only the current registers are filled.
    write.current[kCommand] = 0xCA;
    write.dma = true;
    write.direction = DataDirection::Out;
    write.length = static_cast<std::uint32_t>(data.size());
    write.data = data.data();
    // Comes before the command: the block seen here and the command executed next end up in one
    // record, not two.
    device->Observe(IOCTL_ATA_PASS_THROUGH_DIRECT, block.data(), 5, data.data(), 1024);
    AtaResult result;
    ASSERT_TRUE(device->ExecuteAta(write, result, error));

    Bytes identifyBlock(512);
    AtaRequest identify = Identify(identifyBlock);
    ASSERT_TRUE(device->ExecuteAta(identify, result, error));  // not observed: still recorded

    auto records = Machine().Records(0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].controlCode, IOCTL_ATA_PASS_THROUGH_DIRECT);
    EXPECT_EQ(records[0].block, block);
    EXPECT_EQ(records[0].dataLength, 1024u);
    ASSERT_TRUE(records[0].ata.has_value());
    EXPECT_EQ(records[0].ata->current[kCommand], 0xCA);
    EXPECT_EQ(records[0].ata->current[kLbaLow], 9);
    EXPECT_EQ(records[0].ata->length, 1024u);
    // The record keeps no pointer into the caller's buffer, which may be gone by the time the
    // record is read.
    EXPECT_EQ(records[0].ata->data, nullptr);
    // Of the 1024 bytes written only the first 512 are kept, while the recorded lengths still give
    // the full size.
    EXPECT_EQ(records[0].dataOut, Bytes(data.begin(), data.begin() + 512));
    ASSERT_TRUE(records[0].ataResult.has_value());
    EXPECT_EQ(records[0].ataResult->current[kCommand], 0x50);
    EXPECT_TRUE(records[0].succeeded);
    // The second command was not observed, so its record has the decoded command but no block.
    EXPECT_TRUE(records[1].block.empty());
    EXPECT_EQ(records[1].ata->current[kCommand], 0xEC);
    EXPECT_TRUE(records[1].dataOut.empty());
    // The sequence numbers keep the order in which the controls were sent.
    EXPECT_LT(records[0].sequence, records[1].sequence);

    Machine().ClearRecords(0);
    EXPECT_TRUE(Machine().Records(0).empty());
}

TEST_F(SimMachineTest, RefusedAndFailedControlsAreRecordedWithTheirError) {
    ASSERT_NE(UseMachineText(R"({"disks": [{"bus": "usb"}]})"), nullptr);
    std::uint32_t error = 0;
    auto device = OpenDevice("\\\\.\\PhysicalDrive0", error);
    Bytes block(512);
    AtaRequest identify = Identify(block);
    AtaResult result;
    // The disk sits on USB, and this ATA control is refused there before it gives any registers.
    EXPECT_FALSE(device->ExecuteAta(identify, result, error));
    auto records = Machine().Records(0);
    ASSERT_EQ(records.size(), 1u);
    // Completed means that the control was answered, even if the answer was a refusal; succeeded
    // tells the two apart.
    EXPECT_TRUE(records[0].completed);
    EXPECT_FALSE(records[0].succeeded);
    // Error 1 is ERROR_INVALID_FUNCTION.
    EXPECT_EQ(records[0].error, 1u);
    EXPECT_FALSE(records[0].ataResult.has_value());
}

TEST_F(SimMachineTest, TheRecordKeepsOnlyTheNewestControlsWhenLimited) {
    ASSERT_NE(UseMachineText(R"({"disks": [{}]})"), nullptr);
    // Set before the first control, so the limit applies to all five.
    Machine().Disk(0)->SetRecordLimit(3);
    std::uint32_t error = 0;
    auto device = OpenDevice("\\\\.\\PhysicalDrive0", error);
    for (std::uint8_t n = 1; n <= 5; ++n) {
        // The block carries the number of its round, which shows later which records were kept.
        const Bytes block = {n};
        device->Observe(0x70000, block.data(), 1, nullptr, 0);
        std::uint32_t returned = 0;
        std::uint8_t geometry[24];
        EXPECT_TRUE(device->OtherIoControl(0x70000, geometry, 24, &returned, error));
    }
    auto records = Machine().Records(0);
    // Of the rounds 1 to 5 the oldest two are dropped, which leaves 3, 4 and 5 in order, oldest
    // first.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].block, Bytes{3});
    EXPECT_EQ(records[2].block, Bytes{5});
    EXPECT_TRUE(records[2].succeeded);
}

TEST_F(SimMachineTest, TheRecordOfALargeBufferedBlockKeepsItsFirstFourKibibytes) {
    ASSERT_NE(UseMachineText(R"({"disks": [{}]})"), nullptr);
    std::uint32_t error = 0;
    auto device = OpenDevice("\\\\.\\PhysicalDrive0", error);
    // One mebibyte, far beyond the 4096 bytes that a record keeps of a block.
    Bytes block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
    // Nothing is executed after this: observing a control is enough to make a record.
    device->Observe(IOCTL_ATA_PASS_THROUGH, block.data(), static_cast<std::uint32_t>(block.size()),
                    nullptr, 0);
    auto records = Machine().Records(0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].block, Bytes(block.begin(), block.begin() + 4096));
}

TEST_F(SimMachineTest, FaultsAddedByATestApplyToTheNamedDiskOnly) {
    ASSERT_NE(UseMachineText(R"({"disks": [{}, {}]})"), nullptr);
    sim::FaultSpec fault = MakeFault(FaultType::AtaError);
    // Limits the fault to IDENTIFY DEVICE, the command that the check below sends.
    fault.command = 0xEC;
    EXPECT_TRUE(Machine().AddFault(1, fault));
    // There is no disk 7, and the result says so instead of the fault being dropped silently.
    EXPECT_FALSE(Machine().AddFault(7, fault));

    // Opens the disk anew each time and gives back the status register of one identify command.
    auto status = [&](int disk) {
        std::uint32_t error = 0;
        auto device = OpenDevice("\\\\.\\PhysicalDrive" + std::to_string(disk), error);
        Bytes block(512);
        AtaRequest identify = Identify(block);
        AtaResult result;
        // True even for the disk with the fault: the control itself worked, and the drive's
        // refusal shows only in its registers.
        EXPECT_TRUE(device->ExecuteAta(identify, result, error));
        return result.current[kCommand];
    };
    EXPECT_EQ(status(0), 0x50);
    // Ready with the error bit set, against 50h on the disk without the fault.
    EXPECT_EQ(status(1), 0x41);
    Machine().ClearFaults(1);
    // Clearing takes effect on the next command, with no need to load the machine again.
    EXPECT_EQ(status(1), 0x50);
}

}  // namespace
