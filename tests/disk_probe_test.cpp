// The disk probe: bus names and their refinements, titles, the drops, the firmware text the
// product code comes from and the vendor query behind it, EEPROM facts, capacity, and the
// storage controls and interface paths the probe builds on.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "disklib/discovery/disk_enumerator.h"
#include "disklib/drive/drive_route.h"
#include "disklib/program_folders.h"
#include "platform/platform.h"
#include "tests/support/fake_backend.h"
#include "tests/support/sim_fixture.h"

namespace {

using platform::sim::SimMachine;

// One Windows 7 PC: an AHCI controller whose driver ("msahci") names its disks "IDE\...", so no
// controller rule renames their bus, and by default one volume on disk 0. `disk0` holds the keys
// of disk 0 after its number, bus and controller, `disks` the disk objects after it.
std::string Windows7Machine(const std::string& disk0, const std::string& disks = "",
                            const std::string& volumes = R"([ { "letter": "C", "disk": 0 } ])") {
    // Both optional parts bring their own leading comma, because JSON allows none before a closing
    // bracket. With disk0 set to "descriptor": {...} the object reads { "number": 0, "bus":
    // "sata", "controller": "ahci", "descriptor": {...} }; with an empty text it ends after the
    // controller. Callers pass neither a leading nor a trailing comma. Passing their own volumes
    // replaces the default list, so it must again name the volumes the test relies on.
    return R"({"os": {"windowsRelease": 11},
      "controllers": [ { "kind": "ahci", "id": "ahci", "uiNumber": 0 } ],
      "disks": [ { "number": 0, "bus": "sata", "controller": "ahci" )" +
           (disk0.empty() ? "" : ", " + disk0) + " }" + (disks.empty() ? "" : ", " + disks) +
           " ], \"volumes\": " + volumes + "}";
}

// The vendor query of the firmware text (command block 0Ah 07h) reached the drive.
bool SentFirmwareQuery(const SimMachine& machine, int disk, std::uint32_t* timeout = nullptr) {
    // Stops at the first record that matches. A command may arrive as plain ATA or wrapped in
    // SCSI, and both forms are searched.
    for (const platform::sim::ControlRecord& record : machine.Records(disk)) {
        const auto& ata = record.ata ? record.ata : record.satAta;
        if (!ata || ata->current[platform::kCommand] != 0xFF ||
            ata->current[platform::kFeatures] != 0xFC || record.dataOut.size() < 2 ||
            record.dataOut[0] != 0x0A || record.dataOut[1] != 0x07)
            continue;
        // The timeout is taken from the request that carried the command: the ATA block for a
        // plain pass-through, the SCSI block for a wrapped one, 0 if there is neither. Without a
        // matching record the caller's variable is left as it was.
        if (timeout != nullptr)
            *timeout = record.ata ? record.ata->timeoutSeconds
                                  : (record.scsi ? record.scsi->timeoutSeconds : 0);
        return true;
    }
    return false;
}

// A READ BUFFER of the EEPROM image reached the drive.
bool SentEepromRead(const SimMachine& machine, int disk) {
    for (const platform::sim::ControlRecord& record : machine.Records(disk)) {
        const auto& ata = record.ata ? record.ata : record.satAta;
        // The LBA low value is part of the test, so a READ BUFFER with another value there does
        // not count as an EEPROM read.
        if (ata && ata->current[platform::kCommand] == 0xE4 &&
            ata->current[platform::kLbaLow] == 0x4B)
            return true;
    }
    return false;
}

// Fixture of the probe tests. It redirects the program folder like the enumerator's fixture and
// offers three ways to scan: with an enumerator the test owns, to set flags before or look at its
// state afterwards; with a throwaway one; or on a one-disk machine, giving the record itself.
class DiskProbeTest : public testsupport::SimMachineFixture {
  protected:
    void SetUp() override { SetProgramFolderOverride(Temp().Path()); }
    void TearDown() override {
        SetProgramFolderOverride("");
        SimMachineFixture::TearDown();
    }

    // Clears the firmware filter, so drives with code 255 stay in the result. Other flags the
    // caller has set on the enumerator are kept.
    std::vector<_HARD_DRIVE> Scan(DiskEnumerator& enumerator) {
        enumerator.DisableFirmwareFilter();
        std::vector<_HARD_DRIVE> drives;
        EXPECT_TRUE(enumerator.Scan(drives));
        return drives;
    }
    std::vector<_HARD_DRIVE> Scan() {
        DiskEnumerator enumerator;
        return Scan(enumerator);
    }
    // The only drive of a one-disk machine.
    _HARD_DRIVE OnlyDrive(const std::string& machineJson) {
        EXPECT_NE(UseMachineText(machineJson), nullptr);
        const std::vector<_HARD_DRIVE> drives = Scan();
        EXPECT_EQ(drives.size(), 1u);
        // With nothing listed the caller gets a blank record. Its own checks then fail one by one,
        // and no element of an empty vector is read.
        return drives.empty() ? _HARD_DRIVE{} : drives[0];
    }
};

// ---------------------------------------------------------------------------------------------
// Bus names

struct BusTypeCase {
    // The number put into the simulated storage descriptor. The expected name and flags in the row
    // are what the probe and MakeDriveRoute make of it.
    int busType;
    const char* busText;  // nullptr: the disk is dropped
    int bridgeFlag, scsiFlag, raidFlag;
};

// gtest finds this overload through the argument's namespace and prints the case with it in
// failure messages, in place of a dump of the struct's bytes.
void PrintTo(const BusTypeCase& c, std::ostream* out) {
    *out << "bus type " << c.busType;
}

class BusTypeTest : public DiskProbeTest, public ::testing::WithParamInterface<BusTypeCase> {};

TEST_P(BusTypeTest, TheDescriptorsBusTypeNamesTheBusAndTheBusTheRoute) {
    const BusTypeCase& c = GetParam();
    // The Windows 7 machine has no controller rule that would rename the bus, so the name checked
    // here is the plain translation of the descriptor's number.
    ASSERT_NE(UseMachineText(Windows7Machine(R"("descriptor": { "busType": )" +
                                             std::to_string(c.busType) + "}")),
              nullptr);
    const std::vector<_HARD_DRIVE> drives = Scan();
    // A null name stands for a disk that is not listed. There is no record to build a route from,
    // so the flags of such rows are not looked at.
    if (c.busText == nullptr) {
        EXPECT_TRUE(drives.empty());
        return;
    }
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].busText, c.busText);
    const DriveRoute route = MakeDriveRoute(drives[0], 0, true);
    EXPECT_EQ(route.bridgeFlag, c.bridgeFlag);
    EXPECT_EQ(route.scsiFlag, c.scsiFlag);
    EXPECT_EQ(route.raidFlag, c.raidFlag);
}

// Types 0, 15, 126 and 200 give no name and the disk is dropped, while 127 has a name although it
// lies far outside the run from 1 to 14. Of the named types, 1 and 9 set the SCSI flag, 7 and 10
// the bridge flag and 8 the RAID flag; the others set none.
INSTANTIATE_TEST_SUITE_P(
    EveryBusType, BusTypeTest,
    ::testing::Values(BusTypeCase{0, nullptr, 0, 0, 0}, BusTypeCase{1, "SCSI", 0, 1, 0},
                      BusTypeCase{2, "ATAPI", 0, 0, 0}, BusTypeCase{3, "ATA", 0, 0, 0},
                      BusTypeCase{4, "1394", 0, 0, 0}, BusTypeCase{5, "SSA", 0, 0, 0},
                      BusTypeCase{6, "FIBRE", 0, 0, 0}, BusTypeCase{7, "USB", 1, 0, 0},
                      BusTypeCase{8, "RAID", 0, 0, 1}, BusTypeCase{9, "iSCSI", 0, 1, 0},
                      BusTypeCase{10, "SAS", 1, 0, 0}, BusTypeCase{11, "SATA", 0, 0, 0},
                      BusTypeCase{12, "SD", 0, 0, 0}, BusTypeCase{13, "MMC", 0, 0, 0},
                      BusTypeCase{14, "MAX", 0, 0, 0}, BusTypeCase{127, "MAX_RESERVED", 0, 0, 0},
                      BusTypeCase{15, nullptr, 0, 0, 0}, BusTypeCase{126, nullptr, 0, 0, 0},
                      BusTypeCase{200, nullptr, 0, 0, 0}));

// One machine with one disk, and the bus name left after the controller has been taken into
// account.
struct RefinementCase {
    const char* name;
    const char* machine;  // a Windows 8 machine: disks of port drivers are "SCSI\..."
    const char* busText;
};

void PrintTo(const RefinementCase& c, std::ostream* out) {
    *out << c.name;
}

class BusRefinementTest : public DiskProbeTest,
                          public ::testing::WithParamInterface<RefinementCase> {};

TEST_P(BusRefinementTest, TheControllersKindRefinesTheBusName) {
    const RefinementCase& c = GetParam();
    SCOPED_TRACE(c.name);
    // The descriptor alone would not give these names: the same bus type ends up under different
    // names, depending on the parent controller and the disk's instance id.
    const _HARD_DRIVE drive = OnlyDrive(c.machine);
    EXPECT_EQ(drive.busText, c.busText);
}

// Joins its arguments with the surrounding text at compile time, so both must be string literals.
// Commas inside raw strings do not split macro arguments. The disk part follows "number": 0 and a
// comma, so it must hold at least one key and must not begin with a comma.
#define ONE_DISK(controller, disk)                                               \
    "{ \"controllers\": [ " controller " ], \"disks\": [ { \"number\": 0, " disk \
    " } ], \"volumes\": [ { \"letter\": \"C\", \"disk\": 0 } ] }"

// The controller can outweigh the descriptor. Bus type 11 becomes "SCSI" on the scsi adapter but
// "SAS" on the Intel RAID controller, and bus type 3 becomes "SAS" on the SAS adapter. Below the
// Windows 8 AHCI controller the instance id decides: with VEN_ATA in it the disk is "ATA", without
// it "SAS".
INSTANTIATE_TEST_SUITE_P(
    ControllerRules, BusRefinementTest,
    ::testing::Values(
        RefinementCase{
            "Intel RAID: the manufacturer names it",
            ONE_DISK(R"({"kind": "intel-raid", "id": "c"})", R"("bus": "sata", "controller": "c")"),
            "RAID-Intel"},
        RefinementCase{
            "LSI MegaRAID",
            ONE_DISK(R"({"kind": "raid", "id": "c"})", R"("bus": "raid", "controller": "c")"),
            "RAID"},
        RefinementCase{
            "SATA on the SI3124 adapter",
            ONE_DISK(R"({"kind": "scsi", "id": "c"})",
                     R"("bus": "scsi", "controller": "c", "descriptor": {"busType": 11})"),
            "SCSI"},
        RefinementCase{
            "SCSI on the SI3124 adapter",
            ONE_DISK(R"({"kind": "scsi", "id": "c"})", R"("bus": "scsi", "controller": "c")"),
            "SCSI"},
        RefinementCase{
            "SAS on a SAS adapter",
            ONE_DISK(R"({"kind": "sas", "id": "c"})", R"("bus": "sas", "controller": "c")"), "SAS"},
        RefinementCase{"ATA on a SAS adapter",
                       ONE_DISK(R"({"kind": "sas", "id": "c"})",
                                R"("bus": "sas", "controller": "c", "descriptor": {"busType": 3})"),
                       "SAS"},
        RefinementCase{
            "SATA on the Intel RAID controller",
            ONE_DISK(R"({"kind": "intel-raid", "id": "c"})",
                     R"("bus": "sata", "controller": "c", "descriptor": {"busType": 11})"),
            "SAS"},
        RefinementCase{"an ATA disk on a Windows 8 AHCI controller",
                       ONE_DISK(R"({"kind": "ahci", "id": "c"})",
                                R"("bus": "sata", "controller": "c", "node": {"instanceId":
                                   "SCSI\\DISK&VEN_ATA&PROD_KORVANE_SSD\\4&1&0&000000"})"),
                       "ATA"},
        RefinementCase{
            "another disk on a Windows 8 AHCI controller",
            ONE_DISK(R"({"kind": "ahci", "id": "c"})", R"("bus": "sata", "controller": "c")"),
            "SAS"},
        RefinementCase{
            "a disk on an IDE channel",
            ONE_DISK(R"({"kind": "ide-channel", "id": "c"})", R"("bus": "ide", "controller": "c")"),
            "ATA"}));

// ---------------------------------------------------------------------------------------------
// Titles

TEST_F(DiskProbeTest, ADiskOnAnAhciPortShowsThePortOfItsUiNumber) {
    // Disk 0 comes from the helper and disks 1 and 2 are added here, all on one controller. The
    // third has its own model and firmware, so a title taken from the wrong disk would be noticed.
    ASSERT_NE(UseMachineText(Windows7Machine("", R"({ "number": 1, "controller": "ahci" },
        { "number": 2, "controller": "ahci",
          "drive": { "model": "KORVANE SSD 128GB", "firmware": "W1P00100" } })")),
              nullptr);
    const std::vector<_HARD_DRIVE> drives = Scan();
    ASSERT_EQ(drives.size(), 3u);
    const _HARD_DRIVE& third = drives[2];
    EXPECT_EQ(third.childUiNumber, 2);
    EXPECT_EQ(third.displayTitle, "SATA [AHCI/P2] KORVANE SSD 128GB W1P00100");
    // A yes-or-no value, not a port number: the disk is on port 2 and the member still holds 1.
    EXPECT_EQ(third.sataPort, 1);
    EXPECT_EQ(third.busLabel, "SATA");
    // The two halves of the bracket in the title are also kept apart: "AHCI" and "P2" make up
    // [AHCI/P2].
    EXPECT_EQ(third.portKind, "AHCI");
    EXPECT_EQ(third.portLabel, "P2");
    EXPECT_EQ(third.controllerService, "msahci");
    // This title puts the address first and the bus last. The bus stands there as it is, whereas
    // the display title pads it to four characters.
    EXPECT_EQ(third.monitorTitle, "2-0-0-0 : KORVANE SSD 128GB - W1P00100 [SATA]");
}

TEST_F(DiskProbeTest, ALegacyChannelOfASataBusShowsItsPortAndCountsAsASataPort) {
    struct Case {
        int busType;
        const char* title;
        int sataPort;
    };
    // The port text is the same in the three cases, so the SATA flag follows the bus name: 1 for
    // SATA and SAS, 0 for ATA. "ATA" and "SAS" get one blank of padding plus the separating one,
    // which keeps the brackets in the same column as after "SATA".
    for (const Case& c : {Case{11, "SATA [01F0/A0] KORVANE SSD 1GB W1X00100", 1},
                          Case{3, "ATA  [01F0/A0] KORVANE SSD 1GB W1X00100", 0},
                          Case{10, "SAS  [01F0/A0] KORVANE SSD 1GB W1X00100", 1}}) {
        SCOPED_TRACE(c.title);
        const _HARD_DRIVE drive = OnlyDrive(
            R"({"controllers": [ { "kind": "ide-channel", "id": "c", "resources": null } ],
                "disks": [ { "bus": "ide", "controller": "c",
                             "descriptor": { "busType": )" +
            std::to_string(c.busType) + R"( } } ],
                "volumes": [ { "letter": "C", "disk": 0 } ] })");
        EXPECT_EQ(drive.displayTitle, c.title);
        EXPECT_EQ(drive.sataPort, c.sataPort);
        EXPECT_EQ(drive.portKind, "01F0");
        EXPECT_EQ(drive.portLabel, "A0");
    }
}

// The bus in a title is what the machine says of the disk's controller. A file that describes
// no controller gets the SATA bus its disk entries give on every release; an AHCI controller of
// Windows 8 that the file describes names its disks SCSI\..., which reads as a SAS bus.
TEST_F(DiskProbeTest, ASataDiskOfAFileWithoutControllersIsTitledSata) {
    struct Case {
        const char* machine;
        const char* title;
    };
    // The entries are the inside of a JSON object without its braces. The loop adds the braces and
    // a volume on disk 0, since a machine without volumes lists no disks.
    const Case cases[] = {
        {R"("disks": [ { "bus": "sata" } ])", "SATA [AHCI/P0] KORVANE SSD 1GB W1X00100"},
        {R"("os": {"windowsRelease": 11}, "disks": [ { "bus": "sata" } ])",
         "SATA [AHCI/P0] KORVANE SSD 1GB W1X00100"},
        {R"("controllers": [ { "kind": "ahci" } ], "disks": [ { "bus": "sata" } ])",
         "SAS  [----/--] KORVANE SSD 1GB W1X00100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        const std::string machine =
            std::string("{") + c.machine + R"(, "volumes": [ { "letter": "C", "disk": 0 } ] })";
        EXPECT_EQ(OnlyDrive(machine).displayTitle, c.title);
    }
}

TEST_F(DiskProbeTest, ADiskBehindNeitherAhciNorALegacyChannelShowsNoPort) {
    const _HARD_DRIVE drive = OnlyDrive(
        ONE_DISK(R"({"kind": "raid", "id": "c"})", R"("bus": "raid", "controller": "c")"));
    EXPECT_EQ(drive.displayTitle, "RAID [----/--] KORVANE SSD 1GB W1X00100");
    EXPECT_EQ(drive.sataPort, 0);
    // The placeholders are stored in the record itself and are not empty texts. "----" and "--"
    // are as wide as "AHCI" and "P0", so titles with and without a port line up.
    EXPECT_EQ(drive.portKind, "----");
    EXPECT_EQ(drive.portLabel, "--");
}

// Identification fails: the titles fall back to the node's friendly name and the descriptor's
// revision, and the vendor query is sent because the path names the brand.
TEST_F(DiskProbeTest, ADriveThatCannotBeIdentifiedIsTitledByItsNodeAndDescriptor) {
    // 0xEC is the ATA command IDENTIFY DEVICE. The fault names that command alone, so the vendor
    // query later in the probe can still be answered.
    SimMachine* machine = UseMachineText(
        Windows7Machine(R"("faults": [ { "type": "ataError", "command": "0xEC" } ])"));
    ASSERT_NE(machine, nullptr);
    const std::vector<_HARD_DRIVE> drives = Scan();
    ASSERT_EQ(drives.size(), 1u);
    const _HARD_DRIVE& drive = drives[0];
    // The six texts that come from identification must all hold the placeholder "NA", and the
    // title must not show it.
    for (const std::string* text :
         {&drive.modelNumber, &drive.serialNumber, &drive.vendorId, &drive.productId,
          &drive.firmwareRevision, &drive.firmwareVersion})
        EXPECT_EQ(*text, "NA");
    EXPECT_EQ(drive.friendlyName, "KORVANE SSD 1GB ATA Device");
    EXPECT_EQ(drive.descriptorRevision, "W1X00100");
    // The model part is the node's friendly name, including its "ATA Device" ending, and the last
    // part is the descriptor's revision. Both are read without talking to the drive through ATA
    // commands.
    EXPECT_EQ(drive.displayTitle, "SATA [AHCI/P0] KORVANE SSD 1GB ATA Device W1X00100");
    EXPECT_EQ(drive.monitorTitle, "0-0-0-0 : KORVANE SSD 1GB ATA Device - W1X00100 [SATA]");
    EXPECT_EQ(drive.brandHit, 1);
    EXPECT_TRUE(SentFirmwareQuery(*machine, 0));
    // The drive's own answer to the vendor query supplies the firmware text, so the product code
    // is found although the identified revision is "NA".
    EXPECT_EQ(drive.vuFirmware, "W1X00100");
    EXPECT_EQ(drive.productCode, 50);
}

TEST_F(DiskProbeTest, AnUnidentifiedDriveWhosePathNamesNoBrandIsNotAskedForItsFirmware) {
    // The same fault as in the test before, but with a model that puts no brand word into the
    // path. Without a revision and without a brand nothing speaks for asking the drive, so it
    // stays at code 255.
    SimMachine* machine = UseMachineText(Windows7Machine(
        R"("drive": { "model": "ACME SSD 1GB" },
           "faults": [ { "type": "ataError", "command": "0xEC" } ])"));
    ASSERT_NE(machine, nullptr);
    const std::vector<_HARD_DRIVE> drives = Scan();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].brandHit, 0);
    EXPECT_FALSE(SentFirmwareQuery(*machine, 0));
    EXPECT_EQ(drives[0].vuFirmware, "NA");
    EXPECT_EQ(drives[0].productCode, 255);
}

// ---------------------------------------------------------------------------------------------
// The firmware text of the product code

struct FirmwareCase {
    // One drive description and what the rules make of it: the text chosen, the code derived from
    // it and whether the drive had to be asked.
    const char* name;
    const char* disk0;  // keys of disk 0
    const char* vuFirmware;
    int productCode;
    bool querySent;
};

void PrintTo(const FirmwareCase& c, std::ostream* out) {
    *out << c.name;
}

class VuFirmwareTest : public DiskProbeTest, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(VuFirmwareTest, TheProductCodeComesFromTheFirmwareTextTheRulesChoose) {
    const FirmwareCase& c = GetParam();
    SCOPED_TRACE(c.name);
    // The keys go into disk 0 of the Windows 7 machine, so an empty text means the simulator's
    // default drive, whose firmware is W1X00100.
    SimMachine* machine = UseMachineText(Windows7Machine(c.disk0));
    ASSERT_NE(machine, nullptr);
    const std::vector<_HARD_DRIVE> drives = Scan();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].vuFirmware, c.vuFirmware);
    EXPECT_EQ(drives[0].productCode, c.productCode);
    std::uint32_t timeout = 0;
    // The timeout is filled in only if the query is found; it is therefore compared only in the
    // cases that expect one, and must be 10 seconds.
    EXPECT_EQ(SentFirmwareQuery(*machine, 0, &timeout), c.querySent);
    if (c.querySent) {
        EXPECT_EQ(timeout, 10u);
    }
    // Only a recognised drive's EEPROM is read.
    EXPECT_EQ(SentEepromRead(*machine, 0), c.productCode != 255);
}

// An additional identifier that differs from the firmware wins at once: W1P00100 beside W1X00100
// gives code 13 and no query. Otherwise a solid-state drive is asked if its path names the brand
// or its revision is recognised; one of the two is enough. The answer counts more than the
// identified revision, as W1P00200 over W1X00100 shows. If the answer is missing or blank the text
// is "NA" and the code 255, even though the identified revision would have been recognised.
INSTANTIATE_TEST_SUITE_P(
    Rules, VuFirmwareTest,
    ::testing::Values(
        FirmwareCase{"the brand's drive answers the query", "", "W1X00100", 50, true},
        FirmwareCase{"an additional identifier that differs is taken without a query",
                     R"("drive": { "additionalId": "W1P00100" })", "W1P00100", 13, false},
        FirmwareCase{"an additional identifier equal to the firmware does not count",
                     R"("drive": { "additionalId": "W1X00100" })", "W1X00100", 50, true},
        FirmwareCase{"the vendor's text differs from the identified revision",
                     R"("drive": { "vendor": { "firmwareVersion": "W1P00200" } })", "W1P00200", 13,
                     true},
        FirmwareCase{"another maker's drive", R"("drive": { "kind": "other" })", "NA", 255, false},
        FirmwareCase{"an unrecognised revision on a path that names the brand",
                     R"("drive": { "firmware": "XQ000100",
                                   "vendor": { "firmwareVersion": "W1X00100" } })",
                     "W1X00100", 50, true},
        FirmwareCase{"an unrecognised revision on a path without a brand",
                     R"("drive": { "model": "ACME SSD 1GB", "firmware": "XQ000100" })", "NA", 255,
                     false},
        FirmwareCase{"a recognised revision on a path without a brand",
                     R"("drive": { "model": "ACME SSD 1GB", "firmware": "W1P00100" })", "W1P00100",
                     13, true},
        FirmwareCase{"a rotating disk", R"("drive": { "rotationRate": 7200 })", "NA", 255, false},
        FirmwareCase{"the query is not answered",
                     R"("faults": [ { "type": "vendorUnanswered", "query": "0x0A" } ])", "NA", 255,
                     true},
        FirmwareCase{"the answer is blank", R"("drive": { "vendor": { "firmwareVersion": "  " } })",
                     "NA", 255, true}));

// ---------------------------------------------------------------------------------------------
// Drops

struct DropCase {
    // A machine and two flag changes. A false value leaves the enumerator's own start value in
    // place: removable disks skipped, USB disks kept.
    const char* name;
    std::string machine;
    bool keepRemovable;  // skipRemovable cleared
    bool skipUsb;        // skipUsbDisks set
    // The number of records expected, which is enough here because the machines have one or two
    // disks.
    std::size_t listed;
};

void PrintTo(const DropCase& c, std::ostream* out) {
    *out << c.name;
}

class DropTest : public DiskProbeTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropTest, DisksTheFlagsExcludeAreNotListed) {
    const DropCase& c = GetParam();
    SCOPED_TRACE(c.name);
    ASSERT_NE(UseMachineText(c.machine), nullptr);
    DiskEnumerator enumerator;
    // The flags are changed between construction and scan: the constructor sets their start
    // values, and the scan reads them.
    if (c.keepRemovable) enumerator.skipRemovable = 0;
    if (c.skipUsb) enumerator.skipUsbDisks = 1;
    EXPECT_EQ(Scan(enumerator).size(), c.listed);
}

const std::string kRemovableMedia = Windows7Machine(R"("descriptor": { "removableMedia": true })");
// Disk 1 has no removable media of its own; what excludes it is the type of its volume R. Disk 0
// stays in either case, so the expected counts are 1 and 2.
const std::string kRemovableVolume =
    Windows7Machine("", R"({ "number": 1, "controller": "ahci" })",
                    R"([ { "letter": "C", "disk": 0 }, { "letter": "R", "disk": 1,
                                                       "type": "removable" } ])");
const std::string kUsbEnclosure = R"({"controllers": [ { "kind": "usb-storage", "id": "u" } ],
    "disks": [ { "number": 0, "bus": "usb", "controller": "u" } ],
    "volumes": [ { "letter": "C", "disk": 0 } ] })";
// The bus type says USB while the parent is an AHCI controller. With the flag set this disk is
// skipped like the one behind USB storage, so the bus name is enough and the parent's kind is not
// required.
const std::string kUsbBusOnAhci = Windows7Machine(R"("descriptor": { "busType": 7 })");

// Each machine runs twice, with its flag in both positions, so a disk missing for some other
// reason would fail the row that keeps it.
INSTANTIATE_TEST_SUITE_P(
    Flags, DropTest,
    ::testing::Values(DropCase{"removable media", kRemovableMedia, false, false, 0},
                      DropCase{"removable media kept", kRemovableMedia, true, false, 1},
                      DropCase{"a removable volume", kRemovableVolume, false, false, 1},
                      DropCase{"a removable volume kept", kRemovableVolume, true, false, 2},
                      DropCase{"a disk behind USB storage", kUsbEnclosure, false, false, 1},
                      DropCase{"a disk behind USB storage skipped", kUsbEnclosure, false, true, 0},
                      DropCase{"a USB bus elsewhere", kUsbBusOnAhci, false, false, 1},
                      DropCase{"a USB bus elsewhere skipped", kUsbBusOnAhci, false, true, 0}));

// The second node's path is the first's: one record, and one log line for the second.
TEST_F(DiskProbeTest, ASecondNodeWithAListedPathAddsNoRecord) {
    // Both nodes carry the same instance id, and the interface path is built from that id, so the
    // two paths are equal.
    ASSERT_NE(UseMachineText(
                  Windows7Machine(R"("node": { "instanceId": "IDE\\DISKKORVANE\\5&1&0&0.0.0" })",
                                  R"({ "number": 1, "controller": "ahci",
                       "node": { "instanceId": "IDE\\DISKKORVANE\\5&1&0&0.0.0" } })")),
              nullptr);
    const std::vector<_HARD_DRIVE> drives = Scan();
    ASSERT_EQ(drives.size(), 1u);
    // The record kept is that of the node met first in the walk, which is disk 0.
    EXPECT_EQ(drives[0].physicalDrivePath, "\\\\.\\PhysicalDrive0");
}

TEST_F(DiskProbeTest, TwoDisksWithoutAReadableAddressKeepTheirWalkOrder) {
    // Disks 0 and 2 do not answer the address query and disk 1 does. The volume sits on disk 1
    // just to give the machine one; it has no part in the order.
    ASSERT_NE(UseMachineText(R"({"controllers": [ { "kind": "sas", "id": "c" } ],
      "disks": [
        { "number": 0, "bus": "sas", "controller": "c", "scsiAddress": { "answer": "fails" },
          "drive": { "serial": "FIRST" } },
        { "number": 1, "bus": "sas", "controller": "c", "scsiAddress": { "port": 0 } },
        { "number": 2, "bus": "sas", "controller": "c", "scsiAddress": { "answer": "fails" },
          "drive": { "serial": "SECOND" } } ],
      "volumes": [ { "letter": "C", "disk": 1 } ] })"),
              nullptr);
    const std::vector<_HARD_DRIVE> drives = Scan();
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].addressText, "0-0-0-0");
    // An address that cannot be read becomes 9-9-9-9, which sorts behind the readable 0-0-0-0. Two
    // such drives have equal keys, so disk 0 must stay ahead of disk 2; a sort that reorders equal
    // keys would break this.
    EXPECT_EQ(drives[1].addressText, "9-9-9-9");
    // Compares the leading characters only, because an identified serial is padded with blanks.
    EXPECT_EQ(drives[1].serialNumber.substr(0, 5), "FIRST");
    EXPECT_EQ(drives[2].addressText, "9-9-9-9");
    EXPECT_EQ(drives[2].serialNumber.substr(0, 6), "SECOND");
}

// ---------------------------------------------------------------------------------------------
// EEPROM, capacity, roots, brand

TEST_F(DiskProbeTest, AnEepromWorldWideNameOfZerosIsLeftEmpty) {
    const _HARD_DRIVE drive = OnlyDrive(Windows7Machine(
        R"("drive": { "serial": "KV1", "eeprom": { "wwn": "", "pcba": "PCBA-7" } })"));
    EXPECT_EQ(drive.eepromWwn, "");
    // The values of the EEPROM are judged one by one: an empty world wide name does not keep the
    // serial and the board number from being filled in.
    EXPECT_EQ(drive.eepromSerial, "KV1");
    EXPECT_EQ(drive.pcbaNumber, "PCBA-7");
}

TEST_F(DiskProbeTest, AFailedEepromReadLeavesTheThreeValuesEmptyAndTheDriveListed) {
    const _HARD_DRIVE drive =
        OnlyDrive(Windows7Machine(R"("faults": [ { "type": "eepromFails" } ])"));
    // The code is settled by the firmware text before the EEPROM is read, so the failed read does
    // not take it back.
    EXPECT_EQ(drive.productCode, 50);
    EXPECT_EQ(drive.eepromWwn, "");
    EXPECT_EQ(drive.eepromSerial, "");
    EXPECT_EQ(drive.pcbaNumber, "");
}

TEST_F(DiskProbeTest, TheCapacityIsTheGeometrysProductAndItsNominalClass) {
    struct Case {
        const char* geometry;
        std::int64_t bytes;
        int capacityClass;
    };
    // The first row gives 31130 x 255 x 63 = 500,103,450 sectors, and with 512 bytes each
    // 256,052,966,400 bytes, which is class 256. That is beyond 32 bits, hence the 64-bit type.
    // The second row has a factor of 0, so the product is 0 and the class is -1, the value a reset
    // record has as well.
    for (const Case& c :
         {Case{R"({ "cylinders": 31130, "tracksPerCylinder": 255, "sectorsPerTrack": 63 })",
               256'052'966'400, 256},
          Case{R"({ "cylinders": 1000, "tracksPerCylinder": 0 })", 0, -1}}) {
        SCOPED_TRACE(c.geometry);
        const _HARD_DRIVE drive =
            OnlyDrive(Windows7Machine(std::string(R"("geometry": )") + c.geometry));
        EXPECT_EQ(drive.capacityBytes, c.bytes);
        EXPECT_EQ(drive.capacityClass, c.capacityClass);
    }
}

TEST_F(DiskProbeTest, TheSystemDiskHoldsTheRootOfTheWindowsFolder) {
    // Windows sits on D: here, so a probe that took C: or disk 0 for the system disk would fail.
    ASSERT_NE(UseMachineText(R"({"os": { "windowsRelease": 11, "windowsDirectory": "D:\\WINDOWS" },
      "disks": [ { "number": 0 }, { "number": 1 } ],
      "volumes": [ { "letter": "C", "disk": 0 }, { "letter": "D", "disk": 1 },
                   { "letter": "E", "disk": 1 } ] })"),
              nullptr);
    const std::vector<_HARD_DRIVE> drives = Scan();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].systemDisk, 0);
    EXPECT_EQ(drives[0].driveRoots, std::vector<std::string>{"C:\\"});
    EXPECT_EQ(drives[1].systemDisk, 1);
    // A disk with several volumes collects all their roots, in the order the volumes are listed.
    EXPECT_EQ(drives[1].driveRoots, (std::vector<std::string>{"D:\\", "E:\\"}));
}

TEST_F(DiskProbeTest, ABrandWordAnywhereInThePathInAnyCaseIsABrandHit) {
    struct Case {
        const char* model;
        int brandHit;
    };
    for (const Case& c : {Case{"Corsair Force 1GB", 1}, Case{"corsair force", 1}, Case{"PQI S1", 1},
                          Case{"NORWELL ND1", 0}, Case{"QUORI X", 0}}) {
        SCOPED_TRACE(c.model);
        // The simulated kind is the same in all five cases, so the hit can come only from the
        // model text, which is part of the disk's path. Letter case makes no difference.
        const _HARD_DRIVE drive = OnlyDrive(Windows7Machine(
            std::string(R"("drive": { "kind": "other", "model": ")") + c.model + "\" }"));
        EXPECT_EQ(drive.brandHit, c.brandHit);
    }
}

TEST_F(DiskProbeTest, TheRecordCarriesItsParentAndDiskNodes) {
    ASSERT_NE(UseMachine("discovery"), nullptr);
    const std::vector<_HARD_DRIVE> drives = Scan();
    ASSERT_FALSE(drives.empty());
    const _HARD_DRIVE& drive = drives[0];  // the Korvane SSD on AHCI port 0
    EXPECT_EQ(drive.parentName, "Standard SATA AHCI Controller");
    EXPECT_EQ(drive.parentService, "storahci");
    EXPECT_EQ(drive.parentClass, "HDC");
    // The separate valid member is needed because 0 is a real UI number: this disk's controller
    // has number 0, which would otherwise look the same as no number.
    EXPECT_EQ(drive.parentUiNumberValid, 1);
    EXPECT_EQ(drive.parentUiNumber, 0);
    // Both property lists have a fixed length of 25, so code can index them with constants such as
    // kPropDriver.
    EXPECT_EQ(drive.parentProperties.size(), 25u);
    EXPECT_EQ(drive.childProperties.size(), 25u);
    EXPECT_EQ(drive.childEnumerator, "SCSI");
    EXPECT_EQ(drive.childUiNumberValid, 1);
    EXPECT_EQ(drive.childAddressValid, 1);
    EXPECT_EQ(drive.childName, drive.friendlyName);
    // Both paths are derived from instance ids, the disk's from the child node and the
    // controller's from the parent node. A mix-up of the two nodes would show here.
    EXPECT_EQ(drive.devicePath, DiskEnumerator::DiskInterfacePath(drive.childInstanceId));
    EXPECT_EQ(drive.controllerPath, DiskEnumerator::ControllerClassPath(drive.parentInstanceId));
    EXPECT_EQ(drive.osArchitecture, "x64");
    EXPECT_EQ(drive.isSolidState, 1);
    EXPECT_EQ(drive.descriptorSerial, "KV25600D1500000000");
}

// ---------------------------------------------------------------------------------------------
// The probe's helpers

TEST(DriveRecord, ResetGivesEveryMemberItsStartValue) {
    // The members are first moved away from their start values, so that the checks below prove a
    // reset and not just a fresh record.
    _HARD_DRIVE drive;
    drive.productCode = 13;
    drive.isSolidState = 0;
    drive.capacityClass = 256;
    drive.busText = "SATA";
    drive.driveRoots = {"C:\\"};
    drive.commandPort = 0x1F0;
    drive.isMaster = 1;
    drive.taskFileOut[6] = 0x50;
    DiskEnumerator::ResetDrive(drive);
    // Three start values are not zero: 255 for no product code, 1 for solid state and -1 for no
    // capacity class. Zeroing the record would therefore not be a correct reset.
    EXPECT_EQ(drive.productCode, 255);
    EXPECT_EQ(drive.isSolidState, 1);
    EXPECT_EQ(drive.capacityClass, -1);
    EXPECT_EQ(drive.busText, "");
    EXPECT_TRUE(drive.driveRoots.empty());
    EXPECT_EQ(drive.commandPort, 0);
    EXPECT_EQ(drive.isMaster, 0);
    EXPECT_EQ(drive.taskFileOut[6], 0);
    EXPECT_EQ(drive.scsiAddress.Length, 0u);
    EXPECT_EQ(drive.sataPort, 0);
}

TEST(InterfacePaths, EachClassHasItsSuffixAfterTheIdWithSlashesMadeHashes) {
    // Holds both a backslash and a forward slash; each has to come out as a hash sign. The four
    // results differ only in the interface class at the end.
    const std::string id = "USB\\VID_152D&PID_0578/ABC";
    EXPECT_EQ(DiskEnumerator::UsbDeviceInterfacePath(id),
              "\\\\?\\USB#VID_152D&PID_0578#ABC#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    EXPECT_EQ(DiskEnumerator::DiskInterfacePath(id),
              "\\\\?\\USB#VID_152D&PID_0578#ABC#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
    EXPECT_EQ(DiskEnumerator::StoragePortInterfacePath(id),
              "\\\\?\\USB#VID_152D&PID_0578#ABC#{2accfe60-c130-11d2-b082-00a0c91efb8b}");
    EXPECT_EQ(DiskEnumerator::ControllerClassPath(id),
              "\\\\?\\USB#VID_152D&PID_0578#ABC#{4d36e96a-e325-11ce-bfc1-08002be10318}");
    // Without an id the prefix, one hash sign and the class remain, so the result is never an
    // empty text.
    EXPECT_EQ(DiskEnumerator::DiskInterfacePath(""),
              "\\\\?\\#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
}

TEST(TextHelpers, PadRightFillsToTheLengthAndLeavesLongerTextsAlone) {
    struct Case {
        const char* text;
        int length;
        char fill;
        const char* padded;
    };
    // The length is a minimum, not a limit: "RAID-Intel" is not cut to four characters. Lengths of
    // 0 and -3 change nothing, so the negative one must not be taken for a huge unsigned size.
    for (const Case& c : {Case{"ATA", 4, ' ', "ATA "}, Case{"", 4, '_', "____"},
                          Case{"SATA", 4, ' ', "SATA"}, Case{"RAID-Intel", 4, ' ', "RAID-Intel"},
                          Case{"USB", 0, ' ', "USB"}, Case{"X", -3, ' ', "X"}}) {
        std::string text = c.text;
        PadRight(text, c.length, c.fill);
        EXPECT_EQ(text, c.padded);
    }
    EXPECT_EQ(IntToText(0), "0");
    EXPECT_EQ(IntToText(-9), "-9");
    EXPECT_EQ(IntToText(2147483647), "2147483647");
    // Written as a subtraction because 2147483648 does not fit an int, so the lowest value cannot
    // be written as one int literal with a minus sign.
    EXPECT_EQ(IntToText(-2147483647 - 1), "-2147483648");
}

TEST_F(DiskProbeTest, TheScsiAddressOfAPathAsTheDriverAnswersIt) {
    SimMachine* machine = UseMachineText(R"({"disks": [
        { "number": 0, "scsiAddress": { "port": 3, "path": 1, "target": 4, "lun": 2 } },
        { "number": 1, "scsiAddress": { "answer": "fails" } },
        { "number": 2, "scsiAddress": { "port": 5, "answer": "zeroLength" } } ]})");
    ASSERT_NE(machine, nullptr);
    struct Case {
        // The expected return value, the four separate outputs and the eight raw bytes of the
        // address structure: four for its length, then port, path, target and LUN.
        std::string path;
        bool result;
        std::int16_t port, pathId, targetId, lun;
        std::uint8_t addressBytes[8];
    };
    // A fill pattern that differs from the values a call writes, so bytes the call left alone can
    // be recognised.
    const std::uint8_t unchanged[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    // The result does not simply mean "address read". A driver that refuses the query gives true
    // with 9 in the four parts and the length untouched. An answer of length zero gives false and
    // leaves outputs and structure unchanged. A path that cannot be opened gives false and sets
    // the outputs and all eight bytes to 9.
    const Case cases[] = {
        {machine->Tree().DiskInterfacePath(0), true, 3, 1, 4, 2, {8, 0, 0, 0, 3, 1, 4, 2}},
        {machine->Tree().DiskInterfacePath(1),
         true,
         9,
         9,
         9,
         9,
         {0xAA, 0xAA, 0xAA, 0xAA, 9, 9, 9, 9}},
        {machine->Tree().DiskInterfacePath(2),
         false,
         -1,
         -1,
         -1,
         -1,
         {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"\\\\?\\NO#SUCH#DISK#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
         false,
         9,
         9,
         9,
         9,
         {9, 9, 9, 9, 9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        platform::SCSI_ADDRESS address;
        std::memcpy(&address, unchanged, sizeof address);
        // The outputs start at -1, the value expected back where the call writes nothing. Mind the
        // order in the call below: path, LUN, target, port, which is neither the order of the
        // structure nor that of Case.
        std::int16_t pathId = -1, lun = -1, targetId = -1, port = -1;
        EXPECT_EQ(DiskEnumerator::GetScsiAddress(c.path, address, pathId, lun, targetId, port),
                  c.result);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(pathId, c.pathId);
        EXPECT_EQ(targetId, c.targetId);
        EXPECT_EQ(lun, c.lun);
        EXPECT_EQ(std::memcmp(&address, c.addressBytes, sizeof address), 0);
    }
}

TEST_F(DiskProbeTest, LogicalDrivesAreListedWithTheirDisksAndTypes) {
    SimMachine* machine = UseMachine("discovery");
    ASSERT_NE(machine, nullptr);
    DiskEnumerator enumerator;
    // Called without a scan before it, so the letter list does not depend on a device tree walk.
    ASSERT_TRUE(enumerator.ListDriveLetters());
    ASSERT_EQ(enumerator.driveLetterList.size(), 4u);
    // The last member is the Win32 drive type: 3 is a fixed drive and 2 a removable one. The
    // removable F: is in this list although its disk 11 is not in the drive list, since dropping
    // disks is the probe's work.
    const _DRIVE_NAME_LETTER expected[] = {{"\\\\.\\PhysicalDrive0", "C:\\", 3},
                                           {"\\\\.\\PhysicalDrive1", "D:\\", 3},
                                           {"\\\\.\\PhysicalDrive10", "E:\\", 3},
                                           {"\\\\.\\PhysicalDrive11", "F:\\", 2}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(enumerator.driveLetterList[i].physicalDrivePath, expected[i].physicalDrivePath);
        EXPECT_EQ(enumerator.driveLetterList[i].driveRoot, expected[i].driveRoot);
        EXPECT_EQ(enumerator.driveLetterList[i].driveType, expected[i].driveType);
    }

    // Starts with an old text, so the test sees the output replaced on success and emptied when
    // the path cannot be opened.
    std::string physical = "stale";
    EXPECT_TRUE(
        DiskEnumerator::PhysicalDrivePathOf(physical, machine->Tree().DiskInterfacePath(3)));
    EXPECT_EQ(physical, "\\\\.\\PhysicalDrive3");
    EXPECT_FALSE(DiskEnumerator::PhysicalDrivePathOf(physical, "\\\\?\\NO#SUCH#DISK"));
    EXPECT_EQ(physical, "");
}

TEST_F(DiskProbeTest, AVolumeOnNoDiskIsNotListedAndRemoteVolumesAreNotAsked) {
    // Z: names disk 0 and could be resolved, so its absence comes from its remote type. N: is of
    // an ordinary type but has no disk behind it. R: shows that a RAM disk, type 6, is kept.
    ASSERT_NE(UseMachineText(R"({"disks": [ {} ], "volumes": [
        { "letter": "C", "disk": 0 }, { "letter": "N" }, { "letter": "Z", "disk": 0,
          "type": "remote" }, { "letter": "R", "disk": 0, "type": "ramdisk" } ]})"),
              nullptr);
    DiskEnumerator enumerator;
    ASSERT_TRUE(enumerator.ListDriveLetters());
    ASSERT_EQ(enumerator.driveLetterList.size(), 2u);
    EXPECT_EQ(enumerator.driveLetterList[0].driveRoot, "C:\\");
    EXPECT_EQ(enumerator.driveLetterList[1].driveRoot, "R:\\");
    EXPECT_EQ(enumerator.driveLetterList[1].driveType, 6);
    // The same volume given directly, now with the type of a fixed drive: the call reports failure
    // and leaves the list at two entries.
    EXPECT_FALSE(enumerator.AddDriveLetter("N:\\", 3));
    EXPECT_EQ(enumerator.driveLetterList.size(), 2u);
}

TEST_F(DiskProbeTest, AChildIndexPastTheParentsChildrenAddsNoRecord) {
    ASSERT_NE(UseMachineText(Windows7Machine("")), nullptr);
    DiskEnumerator enumerator;
    enumerator.DisableFirmwareFilter();
    std::vector<_HARD_DRIVE> drives;
    ASSERT_TRUE(enumerator.Scan(drives));
    ASSERT_EQ(drives.size(), 1u);
    // Emptied, because the scan has left its one record here and the check below looks for a new
    // one.
    enumerator.driveList.clear();
    // Has the properties of a real controller but no children, so index 0 is already past the end
    // and nothing but the index can stop the probe.
    _DEVICE_NODE parent;
    parent.properties = drives[0].parentProperties;
    enumerator.ProbeDisk(parent, 0);
    EXPECT_TRUE(enumerator.driveList.empty());
}

// Outside a walk each probe puts its record in its place at once.
TEST_F(DiskProbeTest, AProbeOutsideAWalkInsertsItsRecordByAddress) {
    ASSERT_NE(UseMachine("discovery"), nullptr);
    DiskEnumerator enumerator;
    enumerator.DisableFirmwareFilter();
    std::vector<_HARD_DRIVE> drives;
    ASSERT_TRUE(enumerator.Scan(drives));
    const _DEVICE_NODE* ahci = nullptr;
    // The one child of the root is the PCI bus, and the controllers are below it. The pointer
    // refers into the enumerator's own tree and holds until the next scan rebuilds it.
    for (const _DEVICE_NODE& node : enumerator.deviceTree.children.at(0).children)
        if (node.nodeName == "Standard SATA AHCI Controller") ahci = &node;
    ASSERT_NE(ahci, nullptr);
    // The scan has already listed these disks, and a path that is in the list adds no second
    // record, so the list has to be empty before they are probed again.
    enumerator.driveList.clear();
    // Ports 6, 3, 0 and 1 of the controller, in that order.
    for (const std::size_t child : {5u, 3u, 0u, 1u}) enumerator.ProbeDisk(*ahci, child);
    std::vector<std::string> addresses;
    for (const _HARD_DRIVE& drive : enumerator.driveList) addresses.push_back(drive.addressText);
    // The probes ran in the order 6, 3, 0, 1 and the list is sorted without a closing sort step,
    // so each record was inserted at its place.
    EXPECT_EQ(addresses, (std::vector<std::string>{"0-0-0-0", "0-1-0-0", "0-3-0-0", "0-6-0-0"}));
}

// ---------------------------------------------------------------------------------------------
// The storage device descriptor as a driver may answer it

struct DescriptorAnswer {
    // One answer of a driver. The lengths and the offset may contradict each other on purpose; the
    // last two members say whether the query is accepted and which revision text may be read.
    const char* name;
    std::uint32_t returned;   // bytes the driver says it returned
    std::uint32_t sizeField;  // the descriptor's own Size
    std::uint32_t revisionOffset;
    bool terminated;  // a zero byte ends the revision text
    bool queryAccepted;
    const char* revision;
};

void PrintTo(const DescriptorAnswer& c, std::ostream* out) {
    *out << c.name;
}

class StorageDescriptorTest : public ::testing::TestWithParam<DescriptorAnswer> {};

TEST_P(StorageDescriptorTest, OnlyTextsInsideTheAnswerAndEndedInItAreRead) {
    const DescriptorAnswer& c = GetParam();
    SCOPED_TRACE(c.name);
    // A fake backend with a single device takes the place of a simulated machine, because here the
    // test itself has to choose the bytes of the answer.
    auto fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed(fake);
    const std::string path = "\\\\.\\PhysicalDrive0";
    fake->AddDevice(path);
    // Plays the driver. The case is captured by reference, which is fine because gtest keeps the
    // parameter alive while the test runs.
    fake->SetOtherControl(path, [&c](std::uint32_t code, void* block, std::uint32_t size,
                                     std::uint32_t* returned, std::uint32_t& error) {
        // Any other control code or block size is refused, so the test also fixes the request: a
        // property query with a block of 256 bytes.
        if (code != platform::IOCTL_STORAGE_QUERY_PROPERTY || size != 256) {
            error = 1;
            return false;
        }
        auto* bytes = static_cast<std::uint8_t*>(block);
        std::memset(bytes, 0xEE, size);  // what lies beyond the answer is not the answer
        platform::STORAGE_DEVICE_DESCRIPTOR header{};
        header.Version = 40;
        header.Size = c.sizeField;
        header.BusType = platform::BusTypeSata;
        header.ProductRevisionOffset = c.revisionOffset;
        // Offset 0 means that the descriptor has no such text, and reading it must give an empty
        // one.
        header.SerialNumberOffset = 0;
        std::memcpy(bytes, &header, sizeof header);
        // The text goes in only where its five bytes fit between the fixed part of 40 bytes and
        // the end of the block. With offset 8 it would overwrite the header, and with 300 it would
        // land outside the buffer.
        if (c.revisionOffset >= 40 && c.revisionOffset + 5 <= size) {
            std::memcpy(bytes + c.revisionOffset, "R1.0", 4);
            // An X in place of the zero byte runs on into the 0xEE filling, so no end of the text
            // is found up to the end of the block.
            bytes[c.revisionOffset + 4] = c.terminated ? 0 : 'X';
        }
        *returned = c.returned;
        return true;
    });
    const platform::HANDLE handle =
        platform::CreateFile(path, platform::GENERIC_READ | platform::GENERIC_WRITE,
                             platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);
    StorageDescriptorBlock block;
    EXPECT_EQ(DiskEnumerator::QueryStorageDescriptor(handle, block), c.queryAccepted);
    // After a refused query the block is not looked at; its content has no meaning then.
    if (c.queryAccepted) {
        EXPECT_EQ(block.Header().BusType, platform::BusTypeSata);
        EXPECT_EQ(block.TextAt(block.Header().ProductRevisionOffset), c.revision);
        EXPECT_EQ(block.TextAt(block.Header().SerialNumberOffset), "");
    }
    platform::CloseHandle(handle);
}

// A text counts only up to the smallest of three limits: the bytes returned, the Size field and
// the block's 256 bytes. "R1.0" at 40 takes bytes 40 to 43 with its zero at 44, so 45 bytes
// suffice, while 43 returned or a Size of 42 cut it off. The bus type starts at byte 28, so an
// answer of 28 bytes ends just before it and is refused. A claim of 4096 bytes is held to the
// block, and the text inside is still read.
INSTANTIATE_TEST_SUITE_P(
    DriverAnswers, StorageDescriptorTest,
    ::testing::Values(
        DescriptorAnswer{"a whole answer", 45, 45, 40, true, true, "R1.0"},
        DescriptorAnswer{"an offset past the bytes returned", 44, 60, 50, true, true, ""},
        DescriptorAnswer{"a text cut by the end of the answer", 43, 45, 40, true, true, ""},
        DescriptorAnswer{"a text without its zero byte", 256, 256, 250, false, true, ""},
        DescriptorAnswer{"a size field smaller than the answer", 256, 42, 40, true, true, ""},
        DescriptorAnswer{"an offset inside the fixed part", 256, 256, 8, true, true, ""},
        DescriptorAnswer{"an offset beyond the block", 256, 4096, 300, true, true, ""},
        DescriptorAnswer{"an answer without the bus type", 28, 28, 0, true, false, ""},
        DescriptorAnswer{"a claimed answer longer than the block", 4096, 4096, 40, true, true,
                         "R1.0"}));

}  // namespace
