// The lab probe: runs inside the emulated-disk guest (tests/disklab/lab_guest.sh) on the real
// /dev/sdX devices, through the linux backend and the drive layer as the programs use them, and
// prints one PASS or FAIL line per check and a closing "N passed, N failed" line. Exit code 0
// only when every check passed.
//
// The guest has a SATA disk on AHCI, given a brand identity on qemu's command line (the
// constants below), and a USB mass-storage disk that does not tunnel ATA commands.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "disklib/discovery/disk_enumerator.h"
#include "disklib/discovery/product_code.h"
#include "disklib/drive/critical_section.h"
#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "disklib/drive/result_table.h"
#include "disklib/program_folders.h"
#include "platform/ioctl_blocks.h"
#include "platform/korvane_wire.h"
#include "platform/linux/device_names.h"
#include "platform/linux/linux_backend.h"
#include "platform/platform.h"
#include "tests/disklab/in_use_checks.h"
#include "tests/disklab/lab_large_disk.h"
#include "tests/disklab/lab_read_scan.h"
#include "tests/disklab/lab_seq_write.h"
#include "tests/disklab/lab_volume_scan.h"
#include "tests/disklab/recording_backend.h"
#include "tests/disklab/smartctl_report.h"
#include "tests/disklab/transfer_checks.h"

namespace {

// ---- What qemu is given (scripts/disk-lab-test.sh passes the same values to run.sh).
const std::string kModel = "KORVANE SSD 64GB";
const std::string kSerial = "K64LAB0001";
const std::string kFirmware = "W1X00100";
// The form smartctl's report and WwnWordsOf() use: the four words in order, high byte first.
// kWwnText is the same number with the bytes of each word swapped.
const std::string kWwnWords = "5002538a1b2c3d4e";  // wwn=0x5002538a1b2c3d4e
// 131,072 * 512 = 67,108,864 bytes. As LBAs count from 0, this is also the first LBA past the end,
// which the failing read in RoundTrips uses.
constexpr std::uint64_t kSataSectors = 131072;     // the 64 MiB image

// ---- What the rules make of it, worked out by hand.
// Model and serial keep their blanks: 40 and 20 characters.
const std::string kModel40 = kModel + std::string(40 - kModel.size(), ' ');
// Ten characters and ten blanks; the model has 16 characters and gets 24. These strings are built
// at start-up in the order they stand, so a constant must come after the ones it uses.
const std::string kSerial20 = kSerial + std::string(20 - kSerial.size(), ' ');
// Words 108-111 (5002 538A 1B2C 3D4E) as their bytes lie in the block, low byte first.
const std::string kWwnText = "02508A532C1B4E3D";
// Geometry: 255 tracks of 63 sectors, whole cylinders only (8 and 2 cylinders).
constexpr std::int64_t kSataCapacityBytes = 8LL * 255 * 63 * 512;
// A cylinder is 255 * 63 = 16,065 sectors or 8,225,280 bytes. Two of them make 16,450,560 bytes;
// the SATA disk's 131,072 sectors hold eight whole ones, 65,802,240 bytes, less than its true
// size.
constexpr std::int64_t kUsbCapacityBytes = 2LL * 255 * 63 * 512;
// Host 0, target 0, LUN 0, ATA port 0.
const std::string kSataAddress = "0-0-0-0";
const std::string kSataTitle = "ATA  [AHCI/P0] KORVANE SSD 64GB W1X00100";
const std::string kSataMonitorTitle = "0-0-0-0 : KORVANE SSD 64GB - W1X00100 [ATA]";
// qemu's usb-storage answers INQUIRY with "QEMU", "QEMU HARDDISK", revision "2.5+". It sits
// on port 1 of qemu-xhci's SuperSpeed root hub, numbered after the controller's four
// high-speed ports: 1-1-5.
const std::string kUsbAddress = "1-1-5";
const std::string kUsbFriendlyName = "QEMU QEMU HARDDISK USB Device";
const std::string kUsbTitle = "USB  [----/--] QEMU QEMU HARDDISK USB Device 2.5+";
const std::string kUsbMonitorTitle = "1-1-5 : QEMU QEMU HARDDISK USB Device - 2.5+ [USB]";
// "W1X00100": W is a one-character code of the first group, X its product code 50.
constexpr int kFirmwareProductCode = 50;

// Compared as a whole line, so its spacing counts as much as its register values.
const std::string kIdentifyOutLine =
    "Out : CMD=0xec,  FR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0x00";

// The two nodes must be given. The smartctl fields name files with saved reports that CompareSmart
// reads, and `work` has a default.
struct Options {
    std::string sata;
    std::string usb;
    std::string smartctlAttributes;
    std::string smartctlInformation;
    std::string work = "/tmp/labprobe";
};

// ---------------------------------------------------------------------------------------------
// Reporting

std::ostream& operator<<(std::ostream& out, const std::vector<std::string>& texts) {
    // Lets Report::Equal print command lists. It has to be declared before that template: both
    // operands are std types, so argument-dependent lookup would not find an operator in this
    // namespace.
    for (std::size_t i = 0; i < texts.size(); ++i) out << (i ? " " : "") << texts[i];
    return out;
}

// Counts the verdicts and prints them. The checks kept in other files report through lambdas that
// end in Check(), so one pair of counts covers them as well.
class Report {
  public:
    void Section(const std::string& title) { std::printf("\n== %s\n", title.c_str()); }

    // The detail is printed just for a failure. The verdict is handed back so that a caller can
    // stop when later steps depend on it.
    bool Check(bool ok, const std::string& name, const std::string& detail = {}) {
        if (ok) {
            ++passed_;
            std::printf("PASS %s\n", name.c_str());
        } else {
            ++failed_;
            std::printf("FAIL %s%s%s\n", name.c_str(), detail.empty() ? "" : " -- ",
                        detail.c_str());
        }
        // Pushes the line out at once, so the verdicts so far are kept if a later step hangs or
        // ends the guest.
        std::fflush(stdout);
        return ok;
    }

    // Both arguments must have the same type T. Where they differ, callers name it, as in
    // Equal<int>, which also makes a one-byte result code print as a number and not as a
    // character.
    template <typename T>
    bool Equal(const T& actual, const T& expected, const std::string& name) {
        std::ostringstream detail;
        if (!(actual == expected))
            detail << "got [" << actual << "], expected [" << expected << "]";
        return Check(actual == expected, name, detail.str());
    }

    int Passed() const { return passed_; }
    int Failed() const { return failed_; }

  private:
    int passed_ = 0;
    int failed_ = 0;
};

// Keeps the low byte and prints two upper-case digits: 9 gives "09", 194 gives "C2". CompareSmart
// relies on this form for attribute ids.
std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

std::string ColourName(int colour) {
    switch (colour) {
        case kColourNormal:
            return "white";
        case kColourSummary:
            return "aqua";
        case kColourHeading:
            return "yellow";
        case kColourError:
            return "red";
        default:
            return "colour " + std::to_string(colour);
    }
}

void PrintReply(const ReplyLog& reply) {
    for (const auto& line : reply)
        std::printf("    %-6s | %s\n", ColourName(line.colour).c_str(), line.text.c_str());
}

std::vector<std::string> Texts(const ReplyLog& reply) {
    std::vector<std::string> texts;
    for (const auto& line : reply) texts.push_back(line.text);
    return texts;
}

// True for an empty log as well, so AbortDumps tests the number of lines first.
bool AllColoured(const ReplyLog& reply, int colour) {
    return std::all_of(reply.begin(), reply.end(),
                       [colour](const _MESSAGE_REPLY& line) { return line.colour == colour; });
}

// Text and colour must both match exactly; a line with the right words in another colour does not
// count.
bool Contains(const ReplyLog& reply, const std::string& text, int colour) {
    return std::any_of(reply.begin(), reply.end(), [&](const _MESSAGE_REPLY& line) {
        return line.text == text && line.colour == colour;
    });
}

// Same exact match as Contains, for lines that must appear a given number of times, such as one
// per attempt.
std::size_t CountOf(const ReplyLog& reply, const std::string& text, int colour) {
    return static_cast<std::size_t>(std::count_if(
        reply.begin(), reply.end(),
        [&](const _MESSAGE_REPLY& line) { return line.text == text && line.colour == colour; }));
}

// Searching backwards from position 0 can match at the start alone, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// A file that cannot be opened gives an empty text, which then fails the caller's comparison.
// Binary mode keeps the CR LF line ends that the event log check expects.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------------------------
// Commands that reached a disk

std::string DescribeCommand(const disklab::SentCommand& sent) {
    // Gives the short form the expected lists are written in: "EC/00" for command EC with features
    // 00, and "SCSI A1(EC/00)" when the command travelled inside a SCSI block.
    std::string text = sent.scsi ? "SCSI " + Hex2(sent.scsiOpcode) + "(" : "";
    text += Hex2(sent.ataCommand) + "/" + Hex2(sent.ataFeatures);
    if (sent.scsi) text += ")";
    return text;
}

// For printed lines and failure details: an empty list reads "(none)", so that it is not mistaken
// for missing output.
std::string DescribeCommands(const std::vector<disklab::SentCommand>& sent) {
    std::string text;
    for (const auto& command : sent) text += (text.empty() ? "" : " ") + DescribeCommand(command);
    return text.empty() ? "(none)" : text;
}

// The ATA commands (command/features) sent, in order.
std::vector<std::string> AtaSequence(const std::vector<disklab::SentCommand>& sent) {
    // Order and repeats are kept, so comparing with an expected list also checks retries and that
    // nothing more was sent.
    std::vector<std::string> sequence;
    for (const auto& command : sent) sequence.push_back(DescribeCommand(command));
    return sequence;
}

// ---------------------------------------------------------------------------------------------
// Direct reads of the block device, beside the drive layer: what the disk really holds.

class DirectReader {
  public:
    explicit DirectReader(const std::string& path) {
        // A failed open is not reported here; the descriptor stays negative and Read() then
        // returns false.
        fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    }
    ~DirectReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The destructor closes the descriptor, so a copy would close it a second time.
    DirectReader(const DirectReader&) = delete;
    DirectReader& operator=(const DirectReader&) = delete;

    // `sectors` sectors from `lba`, bypassing the page cache (the drive layer writes around it).
    bool Read(std::uint64_t lba, std::uint32_t sectors, std::vector<std::uint8_t>& out) const {
        // Widened to size_t before the multiplication, so a large sector count does not overflow
        // 32 bits.
        const std::size_t bytes = std::size_t{sectors} * kSectorBytes;
        void* aligned = nullptr;
        if (fd_ < 0 || ::posix_memalign(&aligned, 4096, bytes) != 0) return false;
        // Frees the buffer on both returns that follow, the short read included.
        std::unique_ptr<void, decltype(&std::free)> holder(aligned, &std::free);
        const ssize_t got = ::pread(fd_, aligned, bytes, static_cast<off_t>(lba * kSectorBytes));
        // A partial read counts as a failure, and `out` keeps what it held before.
        if (got != static_cast<ssize_t>(bytes)) return false;
        const auto* begin = static_cast<const std::uint8_t*>(aligned);
        out.assign(begin, begin + bytes);
        return true;
    }

  private:
    int fd_ = -1;
};

// A pattern that differs per sector and per run, so that a stale or misplaced sector shows.
std::vector<std::uint8_t> Pattern(std::uint64_t lba, std::uint32_t sectors, std::uint8_t seed) {
    std::vector<std::uint8_t> data(std::size_t{sectors} * kSectorBytes);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint64_t sector = lba + i / kSectorBytes;
        // Sector 2048 with seed 0x5A starts with 2048 * 131 + 90 = 268,378, low byte 0x5A, XOR 8 =
        // 0x52; sector 2049 starts with 0xD5. The product's low byte repeats after 256 sectors, so
        // the sector's higher bits are mixed in to tell such sectors apart, which matters for the
        // 300-sector transfer.
        data[i] = static_cast<std::uint8_t>((sector * 131 + (i % kSectorBytes) * 7 + seed) ^
                                            (sector >> 8));
    }
    return data;
}

// ---------------------------------------------------------------------------------------------
// The probe

class LabProbe {
  public:
    // The backend passed in is the one main() installed, and the log is the one that backend
    // feeds, so the checks see the traffic of the calls they make.
    LabProbe(Options options, std::shared_ptr<disklab::RecordingBackend> backend,
             std::shared_ptr<disklab::WireLog> wire)
        : options_(std::move(options)), backend_(std::move(backend)), wire_(std::move(wire)) {}

    // The order carries data: FindPhysicalDrives supplies the names by which Scan picks its
    // records, Scan supplies the records that the other steps build their routes from, and
    // IdentifySata keeps the values that CompareSmart sets beside smartctl's. A disk missing from
    // the scan skips its steps, but the failed checks still decide the exit code.
    int Run() {
        FindPhysicalDrives();
        Scan();
        // Without the scan's records there is no route to test; the failures above say why.
        if (!sata_.devicePath.empty()) {
            IdentifySata();
            CompareSmart();
            RoundTrips();
            AbortedCommands();
            // This step makes a FAT volume over the SATA disk, so it runs after RoundTrips and
            // AbortedCommands, which compare sectors read before and after their own commands.
            disklab::RunInUseChecks(
                {options_.sata, sata_.devicePath, options_.work}, *backend_, *wire_,
                [this](bool ok, const std::string& name, const std::string& detail) {
                    return report_.Check(ok, name, detail);
                });
            // The callee gets the address of sata_, which lives as long as the probe and is not
            // changed after Scan.
            disklab::CheckReadScans(
                {&sata_, options_.sata, kSataSectors, backend_,
                 [this](bool ok, const std::string& name, const std::string& detail) {
                     return report_.Check(ok, name, detail);
                 },
                 [this](const std::string& title) { report_.Section(title); }});
            disklab::CheckSeqWrites(
                {&sata_, options_.sata,
                 [this](bool ok, const std::string& name, const std::string& detail) {
                     return report_.Check(ok, name, detail);
                 },
                 [this](const std::string& title) { report_.Section(title); }});
            // These checks get a finished route instead of the drive record, and the node for
            // looking at the disk beside the drive layer.
            disklab::RunTransferChecks(
                MakeDriveRoute(sata_, 60, false), options_.sata, *backend_,
                [this](bool ok, const std::string& name, const std::string& detail) {
                    return report_.Check(ok, name, detail);
                });
        }
        if (!usb_.devicePath.empty()) UsbRefusesAtaPassThrough();
        std::printf("\nlab probe: %d passed, %d failed\n", report_.Passed(), report_.Failed());
        // A run in which no check passed also gives 1, so a probe that did nothing cannot look
        // like a success.
        return report_.Failed() == 0 && report_.Passed() > 0 ? 0 : 1;
    }

  private:
    // The two records hold different levels: what the drive layer asked of the backend, and the
    // SG_IO calls made for it. Clear both right before the call under test, after opening handles,
    // so that the lists hold that call's commands.
    void ClearRecords() {
        backend_->Clear();
        wire_->Clear();
    }

    // What the kernel answered to the first SG_IO call for an ATA command, for the lines that
    // show which of the backend's pitfalls the lab met.
    void Seen(const std::string& what, std::uint8_t ataCommand, int features = -1) {
        // Looks for the ATA command in either pass-through form: in the 16-byte block (0x85) the
        // command is byte 14 and the features byte 4, in the 12-byte block (0xA1) they are bytes 9
        // and 3. Negative `features` match any value; SMART passes them because its subcommands
        // share command B0. It prints and counts no check.
        for (const auto& reply : wire_->Replies()) {
            const bool pt16 = reply.cdb[0] == 0x85 && reply.cdb[14] == ataCommand &&
                              (features < 0 || reply.cdb[4] == features);
            const bool pt12 = reply.cdb[0] == 0xA1 && reply.cdb[9] == ataCommand &&
                              (features < 0 || reply.cdb[3] == features);
            if (!pt16 && !pt12) continue;
            std::string bytes;
            for (std::uint8_t b : reply.sense) bytes += " " + Hex2(b);
            std::printf("SEEN %s: %s\n     sense:%s\n", what.c_str(), DescribeWire(reply).c_str(),
                        bytes.c_str());
            return;
        }
        std::printf("SEEN %s: no SG_IO call\n", what.c_str());
    }

    // Turns status and sense bytes into one line. The length is tested before the bytes are read,
    // so short sense data gives a shorter text and not an access past the end.
    static std::string DescribeWire(const disklab::WireReply& reply) {
        const auto& b = reply.sense;
        std::string text = "SCSI status " + Hex2(reply.status);
        if (b.size() < 4) return text + ", no sense data";
        // Bit 7 is no part of the response code in fixed sense, so 0xF0 counts as 0x70.
        const unsigned code = b[0] & 0x7F;
        if (code == 0x72 || code == 0x73) {
            text += ", descriptor sense, key " + Hex2(b[1] & 0x0F) + " ASC " + Hex2(b[2]) +
                    " ASCQ " + Hex2(b[3]);
            // The ATA Status Return descriptor (code 09) starts at byte 8. Error and status are
            // its bytes 3 and 13, which makes 11 and 21 here, so at least 22 bytes are needed.
            if (b.size() >= 22 && b[8] == 0x09)
                text += ", ATA Status Return: error " + Hex2(b[11]) + " status " + Hex2(b[21]);
            return text;
        }
        // Fixed sense has the ASC in byte 12 and the ASCQ in byte 13, hence the 14 bytes.
        if ((code == 0x70 || code == 0x71) && b.size() >= 14) {
            text += ", fixed sense, key " + Hex2(b[2] & 0x0F) + " ASC " + Hex2(b[12]) + " ASCQ " +
                    Hex2(b[13]);
            // Fixed sense is read in two register layouts. With the valid bit clear, bytes 3 to 6
            // zero and byte 9 set, error and status are taken from bytes 8 and 9; otherwise a
            // non-zero byte 3 or 4 marks them as being there. If neither holds, no registers are
            // printed.
            if ((b[0] & 0x80) == 0 && b[3] == 0 && b[4] == 0 && b[5] == 0 && b[6] == 0 && b[9] != 0)
                text += ", registers in the 6.1 kernel's layout: error " + Hex2(b[8]) + " status " +
                        Hex2(b[9]);
            else if (b[3] != 0 || b[4] != 0)
                text += ", registers: error " + Hex2(b[3]) + " status " + Hex2(b[4]);
            return text;
        }
        return text + ", sense response code " + Hex2(code);
    }

    // ---- Names

    void FindPhysicalDrives() {
        report_.Section("Device names");
        // Tries the numbers 0 to 7 and keeps the names that lead to the two nodes from the command
        // line. Names that do not resolve are skipped, since gaps in the numbering are no error
        // here.
        for (int n = 0; n < 8; ++n) {
            const std::string name = "\\\\.\\PhysicalDrive" + std::to_string(n);
            const auto resolved = platform::linuxhost::ResolveDeviceName(name, "/sys", "");
            if (!resolved.found) continue;
            if (resolved.devicePath == options_.sata) sataPhysical_ = name;
            if (resolved.devicePath == options_.usb) usbPhysical_ = name;
        }
        report_.Check(!sataPhysical_.empty(), "a PhysicalDrive name opens the SATA disk " +
                                                  options_.sata + " (" + sataPhysical_ + ")");
        report_.Check(!usbPhysical_.empty(), "a PhysicalDrive name opens the USB disk " +
                                                 options_.usb + " (" + usbPhysical_ + ")");
    }

    // ---- Drive scan

    void Scan() {
        // Scans once and spreads the result over four checks: the two drive records, the commands
        // that reached the disks, and the event log.
        report_.Section("Drive scan of the guest's sysfs");
        ClearRecords();
        std::vector<_HARD_DRIVE> drives;
        bool scanned = false;
        {
            // The enumerator is destroyed at the end of this block, before the records, commands
            // and event log are judged.
            DiskEnumerator enumerator;
            report_.Equal(enumerator.windowsRelease, 13, "the enumerator's Windows release code");
            enumerator.DisableFirmwareFilter();
            scanned = enumerator.Scan(drives);
        }
        // A copy taken right after the scan, so later calls that clear or add to the record do not
        // change what CheckScanCommands sees.
        const auto sent = backend_->Sent();
        report_.Check(scanned, "Scan completes");
        report_.Equal<std::size_t>(drives.size(), 2, "Scan finds both disks");
        for (const auto& drive : drives) {
            std::printf("    %s  %-8s %-4s %-12s %s\n", drive.physicalDrivePath.c_str(),
                        drive.addressText.c_str(), drive.busText.c_str(),
                        std::to_string(drive.capacityBytes).c_str(), drive.displayTitle.c_str());
            // Matched by the PhysicalDrive name found earlier, not by position in the list.
            // Without a match the member keeps its empty device path, and Run() skips that disk's
            // steps.
            if (drive.physicalDrivePath == sataPhysical_) sata_ = drive;
            if (drive.physicalDrivePath == usbPhysical_) usb_ = drive;
        }
        // Guards the two indexed accesses; a wrong number of disks has already failed above.
        if (drives.size() == 2) {
            report_.Check(drives[0].physicalDrivePath == sataPhysical_ &&
                              drives[1].physicalDrivePath == usbPhysical_,
                          "the list is ordered by address text (0-0-0-0 before 1-1-5)");
        }
        CheckSataRecord();
        CheckUsbRecord();
        CheckScanCommands(sent);
        CheckEventLog();
    }

    // Compares the scan's record with the constants worked out from qemu's settings. If the disk
    // was not found, the record is a default one, and the checks fail with the values they got.
    void CheckSataRecord() {
        const _HARD_DRIVE& d = sata_;
        report_.Equal<std::string>(d.busText, "ATA", "SATA disk: bus name ATA");
        report_.Equal(d.addressText, kSataAddress, "SATA disk: address text");
        report_.Equal(d.displayTitle, kSataTitle, "SATA disk: display title");
        report_.Equal(d.monitorTitle, kSataMonitorTitle, "SATA disk: monitor title");
        // The scan's capacity counts whole cylinders, 65,802,240 bytes, while IDENTIFY reports the
        // full 67,108,864. The two checks are meant to expect different numbers.
        report_.Equal<std::int64_t>(d.capacityBytes, kSataCapacityBytes, "SATA disk: capacity");
        report_.Equal(d.capacityClass, -1, "SATA disk: no nominal capacity class (64 MiB)");
        report_.Equal(d.modelNumber, kModel40, "SATA disk: model number");
        report_.Equal(d.serialNumber, kSerial20, "SATA disk: serial number");
        report_.Equal(d.firmwareRevision, kFirmware, "SATA disk: firmware revision");
        report_.Equal<std::string>(d.vendorId, "KORVANE", "SATA disk: vendor id (model prefix)");
        report_.Equal<std::string>(d.productId, "SSD 64GB", "SATA disk: product id (model suffix)");
        report_.Equal(d.isSolidState & 0xFF, 1, "SATA disk: solid state (rotation rate 1)");
        report_.Equal<int>(d.brandHit, 1, "SATA disk: its path names the brand");
        // Decoding the firmware text directly gives 50, yet the scanned record below holds 255.
        // Checking both shows that the 255 comes from the aborted vendor query and not from an
        // unreadable firmware text.
        int kind = 0;
        report_.Equal(DecodeProductCode(kFirmware, kind), kFirmwareProductCode,
                      "SATA disk: its firmware text decodes as product code 50");
        // The first decode allows the vendor firmware query; the drive aborts it, so the
        // record's code comes from "NA" as the rules give.
        report_.Equal<std::string>(d.vuFirmware, "NA", "SATA disk: vendor firmware text NA");
        report_.Equal(d.productCode, 255, "SATA disk: product code 255 (vendor query aborted)");
        report_.Check(d.eepromSerial.empty() && d.pcbaNumber.empty() && d.eepromWwn.empty(),
                      "SATA disk: no EEPROM values");
        // Just the beginning and the end of the path are fixed here; the instance part between
        // them is left open.
        report_.Check(
            StartsWith(d.devicePath, "\\\\?\\SCSI#DISK&VEN_ATA&PROD_KORVANE_SSD_64GB#") &&
                d.devicePath.ends_with("&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"),
            "SATA disk: disk interface path", d.devicePath);
        // With the bridge, RAID and SCSI flags all 0, Identify and the transfers use ATA
        // pass-through. IdentifySata later sets the bridge flag on a copy to try the other way.
        const DriveRoute route = MakeDriveRoute(d, 60, false);
        report_.Check(route.bridgeFlag == 0 && route.raidFlag == 0 && route.scsiFlag == 0 &&
                          route.windowsRelease == 13,
                      "SATA disk: route is the ATA pass-through of release 13");
    }

    // This disk answers no IDENTIFY, so the identification texts must read "NA", while the titles
    // are built from the friendly name and the revision "2.5+".
    void CheckUsbRecord() {
        const _HARD_DRIVE& d = usb_;
        report_.Equal<std::string>(d.busText, "USB", "USB disk: bus name USB");
        report_.Equal(d.addressText, kUsbAddress, "USB disk: address text is its port path");
        report_.Equal(d.friendlyName, kUsbFriendlyName, "USB disk: friendly name");
        report_.Equal(d.displayTitle, kUsbTitle, "USB disk: display title");
        report_.Equal(d.monitorTitle, kUsbMonitorTitle, "USB disk: monitor title");
        report_.Equal<std::int64_t>(d.capacityBytes, kUsbCapacityBytes, "USB disk: capacity");
        report_.Check(d.modelNumber == "NA" && d.serialNumber == "NA" &&
                          d.firmwareRevision == "NA" && d.vendorId == "NA" && d.productId == "NA" &&
                          d.firmwareVersion == "NA",
                      "USB disk: identification texts are NA");
        report_.Equal(d.identify.valid, std::uint8_t{0}, "USB disk: no identification kept");
        report_.Equal(d.productCode, 255, "USB disk: product code 255");
        report_.Equal<std::string>(d.descriptorRevision, "2.5+", "USB disk: descriptor revision");
        // The whole vector is compared, so a second volume would fail this just as a missing one
        // would.
        report_.Check(d.driveRoots == std::vector<std::string>{"C:\\"} && d.systemDisk == 1,
                      "USB disk: holds the guest's only volume C:");
        // Bridge flag 1 sends the ATA commands inside SCSI blocks, which is why the command checks
        // for this disk expect "SCSI A1(...)".
        const DriveRoute route = MakeDriveRoute(d, 60, false);
        report_.Check(route.bridgeFlag == 1 && route.windowsRelease == 13,
                      "USB disk: route is SAT through SCSI pass-through");
    }

    // Splits the scan's commands by device path and keeps their order within a disk; the order
    // between the two disks is not judged.
    void CheckScanCommands(const std::vector<disklab::SentCommand>& sent) {
        std::vector<disklab::SentCommand> toSata, toUsb;
        for (const auto& command : sent) {
            if (command.path == sata_.devicePath) toSata.push_back(command);
            if (command.path == usb_.devicePath) toUsb.push_back(command);
        }
        std::printf("    sent to the SATA disk: %s\n    sent to the USB disk: %s\n",
                    DescribeCommands(toSata).c_str(), DescribeCommands(toUsb).c_str());
        // IDENTIFY once, then the vendor firmware query, which ends at its aborted first half.
        report_.Equal(AtaSequence(toSata), std::vector<std::string>{"EC/00", "FF/FC"},
                      "scan: SATA disk gets IDENTIFY and the aborted vendor query only");
        // Four IDENTIFY attempts as SAT blocks, each refused; no vendor query (no brand).
        report_.Equal(AtaSequence(toUsb), std::vector<std::string>(4, "SCSI A1(EC/00)"),
                      "scan: USB disk gets four refused IDENTIFY blocks only");
    }

    // Compares the log file as one whole text, so a missing line, an additional line or a line
    // from an earlier run in the same folder makes it fail.
    void CheckEventLog() {
        report_.Equal(LogFolder(), options_.work + "/Log",
                      "the Log folder is the guest's writable work folder");
        const std::string path = LogFolder() + "/" + kDeviceEventLogName;
        const std::string text = ReadWholeFile(path);
        const std::string crlf = "\r\n";
        // The empty values differ from "NA" on purpose: the SATA disk's IDF_FWV and EEPROM lines
        // are empty, while the USB block has NA in its IDF_FWV line.
        const std::string sataBlock =
            "IDF_ModelName :" + kModel40 + crlf + "IDF_SerialNumber :" + kSerial20 + crlf +
            "IDF_PID :SSD 64GB" + crlf + "IDF_VID :KORVANE" + crlf + "IDF_FW :" + kFirmware + crlf +
            "IDF_FWV :" + crlf + "VU_FW :NA" + crlf + "Device_Path :" + sata_.devicePath + crlf +
            "Monitor_Title :" + kSataMonitorTitle + crlf + "EEPROM_DriveSerialNumber :" + crlf +
            "EEPROM_PcbaNumber :" + crlf + "EEPROM_WorldWideNamer :" + crlf;
        const std::string usbBlock =
            "IDF_ModelName :NA" + crlf + "IDF_SerialNumber :NA" + crlf + "IDF_PID :NA" + crlf +
            "IDF_VID :NA" + crlf + "IDF_FW :NA" + crlf + "IDF_FWV :NA" + crlf + "VU_FW :NA" + crlf +
            "Device_Path :" + usb_.devicePath + crlf + "Monitor_Title :" + kUsbMonitorTitle + crlf +
            "EEPROM_DriveSerialNumber :" + crlf + "EEPROM_PcbaNumber :" + crlf +
            "EEPROM_WorldWideNamer :" + crlf;
        std::printf("    %s:\n", path.c_str());
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) std::printf("      %s\n", line.c_str());
        // Either disk may have been logged first; both orders are accepted.
        report_.Check(text == sataBlock + usbBlock || text == usbBlock + sataBlock,
                      "the device event log holds the twelve lines of each disk");
    }

    // ---- Identification of the SATA disk

    HANDLE Open(const std::string& path) {
        return platform::CreateFile(path, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                    platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    }

    // Identifies the disk over ATA pass-through, checks the record, the raw block and the reply
    // lines, and keeps the values for CompareSmart. Then the same device is asked again as if it
    // sat behind a bridge, which must fail for this drive's block.
    void IdentifySata() {
        report_.Section("IDENTIFY DEVICE of the SATA disk (ATA pass-through, release 13)");
        const DriveRoute route = MakeDriveRoute(sata_, 60, false);
        DiskDevice device("");
        ReplyLog reply;
        _IDENTIFY id;
        ClearRecords();
        // Takes the device path and not a handle, so there is nothing for this method to close.
        const std::uint8_t result = device.Identify(route.devicePath, reply, &id, 0, 0, route);
        const auto sent = backend_->Sent();
        PrintReply(reply);
        Seen("IDENTIFY DEVICE with CK_COND (PIO data-in)", 0xEC);
        report_.Equal<int>(result, kExecutionPass, "Identify passes");
        report_.Equal(AtaSequence(sent), std::vector<std::string>{"EC/00"},
                      "Identify sends one IDENTIFY DEVICE");
        report_.Equal<int>(id.valid, 1, "the record is valid");
        report_.Equal(id.model, kModel40, "model as qemu was given it (40 characters)");
        report_.Equal(id.serial, kSerial20, "serial as qemu was given it (20 characters)");
        report_.Equal(id.firmware, kFirmware, "firmware revision as qemu was given it");
        report_.Equal(id.wwn, kWwnText, "world wide name of words 108-111");
        // The record's maximum equals the number of sectors, 131,072 or 0x20000, the value the
        // listing below prints in hex.
        report_.Equal<std::uint64_t>(id.maxLba28, kSataSectors, "28-bit maximum LBA");
        report_.Equal<std::uint64_t>(id.maxLba48, kSataSectors, "48-bit maximum LBA");
        report_.Equal<int>(id.lba48, 1, "48-bit commands supported");
        report_.Equal<int>(id.solidState, 1, "solid state (word 217 = 1)");
        // 67,108,864 bytes are about 0.07 GB, which comes out as 0 in whole gigabytes.
        report_.Equal(id.capacityGB, 0, "capacity 0 GB (67,108,864 bytes)");
        report_.Check(std::all_of(std::begin(id.securityBits), std::end(id.securityBits),
                                  [](std::uint8_t bit) { return bit == 0; }),
                      "no security bits (the drive has no security feature set)");
        // Points at the 512 bytes the drive returned. Bytes 510 and 511 are word 255, where a
        // signed block has its signature and checksum.
        const std::uint8_t* block = device.GetReadBuffer();
        report_.Check(block[510] == 0 && block[511] == 0, "word 255 is 0: no A5 signature");

        // Without the signature the ATA transports accept the block on a clean status and
        // write no "Check Sum" line; the listing follows the two dumps.
        const std::vector<std::string> listing = {
            "Serial Number     : " + kSerial20,
            "Firmware Revision : " + kFirmware,
            "Model Number      : " + kModel40,
            "  World Wide Name : " + kWwnText,
            "  28-bit Command Max Lba : 0x00020000",
            "48-bit Command Supported : Yes",
            "  48-bit Command Max Lba : 0x0000000000020000",
            "                Disk Qty : 0 GB",
        };
        // Ten lines: two dumps and the eight of the listing. The size is tested first, because the
        // tests behind it index into the texts.
        const auto texts = Texts(reply);
        // The In line is compared by its beginning alone, up to status and error, and the
        // registers after them are left open.
        report_.Check(reply.size() == 10 && texts[0] == kIdentifyOutLine &&
                          StartsWith(texts[1], " In : STS=0x50, ERR=0x00,") &&
                          std::equal(listing.begin(), listing.end(), texts.begin() + 2),
                      "reply: the Out and In dumps, then the eight listing lines");
        report_.Check(
            reply.size() == 10 && reply[0].colour == kColourNormal &&
                reply[1].colour == kColourNormal &&
                std::all_of(reply.begin() + 2, reply.end(),
                            [](const _MESSAGE_REPLY& l) { return l.colour == kColourSummary; }),
            "reply colours: white dumps, aqua listing");
        report_.Check(std::none_of(texts.begin(), texts.end(),
                                   [](const std::string& t) { return StartsWith(t, "Check Sum"); }),
                      "no Check Sum line for a block without the signature");
        // Kept for CompareSmart. The words must be taken from the device's read buffer before the
        // SAT attempt below uses the same device.
        wwnWords_ = WwnWordsOf(block);
        identifyModel_ = id.model;
        identifySerial_ = id.serial;
        identifyFirmware_ = id.firmware;
        // 131,072 * 512 = 67,108,864, to be compared with the capacity in bytes that smartctl
        // prints.
        identifyBytes_ = id.maxLba48 * kSectorBytes;

        // The same block through SAT (the route of a bridge): the SAT transports require the
        // signature, so the block is refused as missing data on every attempt.
        DriveRoute satRoute = route;
        // Changes a copy, so the disk stays the same and the transport alone differs.
        satRoute.bridgeFlag = 1;
        ReplyLog satReply;
        _IDENTIFY satId;
        // A marker: if a failed Identify wrote to the caller's record, this text would be gone.
        satId.model = "unchanged";
        ClearRecords();
        const std::uint8_t satResult =
            device.Identify(route.devicePath, satReply, &satId, 0, 0, satRoute);
        const auto satSent = backend_->Sent();
        report_.Equal<int>(satResult, kScsiDirectDataMissing,
                           "through SAT the unsigned block gives 167 (Data Missing)");
        report_.Equal(AtaSequence(satSent), std::vector<std::string>(4, "SCSI A1(EC/00)"),
                      "through SAT: four IDENTIFY attempts, each answered GOOD");
        report_.Check(satId.valid == 0 && satId.model == "unchanged",
                      "through SAT: the caller's record is left as it was");
        // The four attempts leave three of these red lines, and the retry counter ends at 3
        // because the first attempt is not a retry.
        report_.Check(
            CountOf(satReply, "IOCTL_SCSI_PASS_THROUGH_DIRECT - Data Missing - Error Code = F904",
                    kColourError) == 3 &&
                Contains(satReply, "Identify Retry Count : 3", kColourHeading),
            "through SAT: three red Data Missing lines and the retry lines");
    }

    static std::string WwnWordsOf(const std::uint8_t* block) {
        std::string text;
        // The block stores a word's low byte first, so the odd byte is printed before the even
        // one: word 108 lies at bytes 216 and 217 as 02 50 and gives "5002".
        for (int word = 108; word <= 111; ++word) {
            char part[8];
            std::snprintf(part, sizeof part, "%02x%02x", block[2 * word + 1], block[2 * word]);
            text += part;
        }
        return text;
    }

    // ---- SMART beside smartctl

    void CompareSmart() {
        // Uses smartctl as a second opinion on the same disk: first the identification, then the
        // attribute table row by row. The side-by-side tables are printed whatever the verdict, so
        // a mismatch can be read from the output.
        report_.Section("IDENTIFY and SMART beside smartctl");
        const auto smartctlId =
            disklab::ParseSmartctlInformation(ReadWholeFile(options_.smartctlInformation));
        // IDENTIFY texts are padded with blanks to their full width and smartctl's are not, so the
        // padding goes before they are compared.
        auto trimmed = [](std::string text) {
            while (!text.empty() && text.back() == ' ') text.pop_back();
            return text;
        };
        std::printf("    %-18s %-42s %s\n", "field", "Tarvolin", "smartctl -i");
        std::printf("    %-18s %-42s %s\n", "model", trimmed(identifyModel_).c_str(),
                    smartctlId.model.c_str());
        std::printf("    %-18s %-42s %s\n", "serial", trimmed(identifySerial_).c_str(),
                    smartctlId.serial.c_str());
        std::printf("    %-18s %-42s %s\n", "firmware", identifyFirmware_.c_str(),
                    smartctlId.firmware.c_str());
        std::printf("    %-18s %-42s %s\n", "world wide name", wwnWords_.c_str(),
                    smartctlId.wwn.c_str());
        std::printf("    %-18s %-42s %s\n", "capacity (bytes)",
                    std::to_string(identifyBytes_).c_str(),
                    std::to_string(smartctlId.capacityBytes).c_str());
        // The world wide name is also tied to the value given to qemu, so two readers that went
        // wrong in the same way would still fail.
        report_.Check(trimmed(identifyModel_) == smartctlId.model &&
                          trimmed(identifySerial_) == smartctlId.serial &&
                          identifyFirmware_ == smartctlId.firmware && wwnWords_ == smartctlId.wwn &&
                          smartctlId.wwn == kWwnWords && identifyBytes_ == smartctlId.capacityBytes,
                      "IDENTIFY fields equal smartctl's");

        const DriveRoute route = MakeDriveRoute(sata_, 60, false);
        DiskDevice device("");
        ReplyLog reply;
        std::vector<_SMART_ATTRIBUTE_DATA> rows;
        // Opened before the records are cleared, so the list below starts with the SMART commands.
        // The handle is closed once the list is copied.
        const HANDLE handle = Open(route.devicePath);
        ClearRecords();
        const std::uint8_t result =
            device.GetSmartAttributeData(handle, reply, rows, 13, -1, -1, route);
        const auto sent = backend_->Sent();
        platform::CloseHandle(handle);
        // The three SMART commands share B0, so the features value picks the one to show.
        Seen("SMART ENABLE OPERATIONS with CK_COND (non-data)", 0xB0, 0xD8);
        Seen("SMART READ DATA with CK_COND (PIO data-in)", 0xB0, 0xD0);
        report_.Equal<int>(result, kExecutionPass, "GetSmartAttributeData passes");
        // Also shows that no attempt was repeated: a retry would add a fourth entry.
        report_.Equal(AtaSequence(sent), std::vector<std::string>{"B0/D8", "B0/D0", "B0/D1"},
                      "SMART ENABLE, READ DATA, READ THRESHOLDS, once each");

        const auto theirs =
            disklab::ParseSmartctlAttributes(ReadWholeFile(options_.smartctlAttributes));
        std::printf("    %-4s %-32s %7s %5s %6s %12s | %-24s %5s %5s %6s %12s\n", "ID",
                    "Tarvolin name", "current", "worst", "thresh", "raw", "smartctl name", "value",
                    "worst", "thresh", "raw");
        // Runs to the longer of the two tables, so rows that just one side has are printed too,
        // with blanks or nothing in the other half.
        for (std::size_t i = 0; i < std::max(rows.size(), theirs.size()); ++i) {
            std::string ours = "    ";
            if (i < rows.size()) {
                const auto& r = rows[i];
                // Cut to the 32 characters of its column, which keeps the numbers aligned.
                std::string name = trimmed(r.name).substr(0, 32);
                char text[160];
                std::snprintf(text, sizeof text, "%-4s %-32s %7lld %5lld %6lld %12lld",
                              r.id.c_str(), name.c_str(), static_cast<long long>(r.current.number),
                              static_cast<long long>(r.worst.number),
                              static_cast<long long>(r.threshold.number),
                              static_cast<long long>(r.raw.number));
                ours += text;
            } else {
                ours += std::string(72, ' ');
            }
            if (i < theirs.size()) {
                const auto& t = theirs[i];
                char text[160];
                std::snprintf(text, sizeof text, " | %-24s %5d %5d %6d %12llu", t.name.c_str(),
                              t.value, t.worst, t.threshold,
                              static_cast<unsigned long long>(t.raw));
                ours += text;
            }
            std::printf("%s\n", ours.c_str());
        }
        // Needed before the row checks: two empty tables would have equal sizes and no differing
        // row.
        report_.Check(!theirs.empty(), "smartctl -A printed an attribute table",
                      options_.smartctlAttributes);
        report_.Equal(rows.size(), theirs.size(), "as many attributes as smartctl shows");
        // Stops at the shorter table so that both indexes stay valid; a difference in length has
        // already failed above.
        for (std::size_t i = 0; i < std::min(rows.size(), theirs.size()); ++i) {
            const auto& r = rows[i];
            const auto& t = theirs[i];
            // Rows are paired by position, and the id is part of the comparison, so a different
            // order shows as a mismatch. Our id is text in hex: attribute 194 is expected as "C2".
            const bool same = r.id == Hex2(static_cast<unsigned>(t.id)) &&
                              r.current.number == t.value && r.worst.number == t.worst &&
                              r.threshold.number == t.threshold &&
                              static_cast<std::uint64_t>(r.raw.number) == t.raw;
            report_.Check(same, "attribute " + std::to_string(t.id) +
                                    " equals smartctl's (id, current, worst, raw, threshold)");
        }
        report_.Equal(reply.size(), rows.size() + 4,
                      "SMART listing: three header lines, one per attribute, the closing line");
    }

    // ---- Data round trips

    struct Transfer {
        // One row of the round-trip table. The two command lists state how the transfer must be
        // split: 300 sectors in the 28-bit form exceed the 256 of one command and need two, while
        // a 48-bit transfer here needs one.
        const char* name;
        std::uint64_t lba;
        std::uint32_t sectors;
        bool lba48;
        std::vector<std::string> writes;  // commands the chunking must send
        std::vector<std::string> reads;
    };

    // Runs the table through RoundTrip, then tries one read past the end, so that the error path
    // of the same read method is covered too.
    void RoundTrips() {
        report_.Section("WriteFileATA then ReadFileATA on the SATA disk");
        const DriveRoute route = MakeDriveRoute(sata_, 60, false);
        DirectReader disk(options_.sata);
        // 28-bit: one chunk; 300 sectors as a full 256-sector chunk and a 44-sector remainder;
        // 48-bit: one command over the last 16 sectors of the disk.
        const std::vector<Transfer> transfers = {
            {"28-bit, 8 sectors at LBA 2048", 2048, 8, false, {"CA/00"}, {"C8/00"}},
            {"28-bit, 300 sectors at LBA 70000",
             70000,
             300,
             false,
             {"CA/00", "CA/00"},
             {"C8/00", "C8/00"}},
            {"48-bit, 16 sectors at LBA 131056 (the end)",
             kSataSectors - 16,
             16,
             true,
             {"35/00"},
             {"25/00"}},
            {"48-bit, 24 sectors at LBA 4096", 4096, 24, true, {"35/00"}, {"25/00"}},
        };
        // Goes up by one per transfer, 0x5A to 0x5D, so data left by one transfer cannot pass for
        // that of another.
        std::uint8_t seed = 0x5A;
        for (const Transfer& t : transfers) RoundTrip(route, disk, t, seed++);

        // A read past the end: the drive aborts it; the transfer ends with the ATA error.
        DiskDevice device("");
        // The offset is 131,072 * 512 = 67,108,864, the first byte behind the disk. The read uses
        // the 48-bit form, so the address itself fits the command and it is the drive that refuses
        // it.
        ReplyLog reply;
        std::vector<std::uint8_t> buffer(kSectorBytes);
        const HANDLE handle = Open(route.devicePath);
        // Filled with the registers after the command. The command slot then holds the status,
        // whose bit 0 is ERR, and the features slot holds the error register.
        std::uint8_t taskFile[8] = {}, previous[8] = {};
        const std::uint8_t result =
            device.ReadFileATA(handle, reply, nullptr, 0, 0, 60, 1, 0, kSectorBytes,
                               static_cast<std::int64_t>(kSataSectors * kSectorBytes),
                               buffer.data(), 0, 0, 0, taskFile, previous);
        platform::CloseHandle(handle);
        PrintReply(reply);
        report_.Equal<int>(result, kAtaDirectAtaCommandFailed,
                           "a read past the end gives 40 (ATA Command Failed)");
        report_.Check((taskFile[platform::kCommand] & 0x01) != 0,
                      "a read past the end returns ERR in the status",
                      "status " + Hex2(taskFile[platform::kCommand]) + " error " +
                          Hex2(taskFile[platform::kFeatures]));
    }

    // Writes a pattern and reads it back through the drive layer, then reads the same LBAs with
    // DirectReader. The second look is needed because a write and a read that shared one wrong
    // address would still agree with each other.
    void RoundTrip(const DriveRoute& route, const DirectReader& disk, const Transfer& t,
                   std::uint8_t seed) {
        std::vector<std::uint8_t> before, after;
        // Both neighbours must exist. The transfer at the end has 131,056 + 16 = 131,072, which is
        // not below the sector count, so it skips this comparison.
        const bool neighbours = t.lba > 0 && t.lba + t.sectors < kSataSectors;
        if (neighbours) disk.Read(t.lba - 1, 1, before);
        // The names pair up like this: `before` and `after` are the sector below the range, ahead
        // of and following the write; `afterBefore` and `afterAfter` are the same for the sector
        // above it.
        std::vector<std::uint8_t> afterBefore;
        if (neighbours) disk.Read(t.lba + t.sectors, 1, afterBefore);

        DiskDevice device("");
        ReplyLog reply;
        std::vector<std::uint8_t> data = Pattern(t.lba, t.sectors, seed);
        const std::uint32_t bytes = t.sectors * kSectorBytes;
        const auto offset = static_cast<std::int64_t>(t.lba * kSectorBytes);
        const HANDLE handle = Open(route.devicePath);
        // Cleared once for the write and once more for the read, so the two command lists are
        // judged apart.
        ClearRecords();
        const std::uint8_t written =
            device.WriteFileATA(handle, reply, 0, nullptr, 0, 0, 0, 60, t.lba48 ? 1 : 0, 0, bytes,
                                offset, data.data(), 0, 0, 0, nullptr, nullptr);
        const auto writeCommands = backend_->Sent();
        // Filled with a value of its own, so a read that reports success without moving data does
        // not leave zeros or old contents to be compared.
        std::vector<std::uint8_t> back(bytes, 0xEE);
        ClearRecords();
        const std::uint8_t read =
            device.ReadFileATA(handle, reply, nullptr, 0, 0, 60, t.lba48 ? 1 : 0, 0, bytes, offset,
                               back.data(), 0, 0, 0, nullptr, nullptr);
        const auto readCommands = backend_->Sent();
        platform::CloseHandle(handle);
        PrintReply(reply);

        const std::string name = t.name;
        report_.Check(written == kExecutionPass && read == kExecutionPass,
                      name + ": write and read pass",
                      "write " + std::to_string(written) + ", read " + std::to_string(read));
        report_.Equal(AtaSequence(writeCommands), t.writes, name + ": write commands");
        report_.Equal(AtaSequence(readCommands), t.reads, name + ": read commands");
        report_.Check(back == data, name + ": the data read back equals the data written");
        std::vector<std::uint8_t> onDisk;
        report_.Check(disk.Read(t.lba, t.sectors, onDisk) && onDisk == data,
                      name + ": the disk holds it at that LBA (read beside the drive layer)");
        // Shows that the transfer did not spill over: an address or a length wrong by one sector
        // would change one of these two.
        if (neighbours) {
            disk.Read(t.lba - 1, 1, after);
            std::vector<std::uint8_t> afterAfter;
            disk.Read(t.lba + t.sectors, 1, afterAfter);
            report_.Check(after == before && afterAfter == afterBefore,
                          name + ": the sectors before and after are unchanged");
        }
    }

    // ---- Commands this drive aborts

    // Sectors spread over the disk, read beside the drive layer.
    std::vector<std::uint8_t> Sample(const DirectReader& disk) {
        // Six places of 16 sectors, 49,152 bytes together. Apart from LBA 0 and 65,536 they are
        // places the round trips wrote to, so they hold patterns and a changed sector shows.
        std::vector<std::uint8_t> all, part;
        for (std::uint64_t lba : {std::uint64_t{0}, std::uint64_t{2048}, std::uint64_t{4096},
                                  std::uint64_t{65536}, std::uint64_t{70000}, kSataSectors - 16}) {
            // Emptied first, so a failed read adds nothing instead of the previous place's sectors
            // once more.
            part.clear();
            disk.Read(lba, 16, part);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    // Each aborted command leaves its two white dumps, the In line with ERR and ABRT.
    static bool AbortDumps(const ReplyLog& reply, const std::vector<std::string>& outLines) {
        if (reply.size() != 2 * outLines.size() || !AllColoured(reply, kColourNormal)) return false;
        for (std::size_t i = 0; i < outLines.size(); ++i) {
            if (reply[2 * i].text != outLines[i]) return false;
            if (!StartsWith(reply[2 * i + 1].text, " In : STS=0x41, ERR=0x04,")) return false;
        }
        return true;
    }

    // Sends commands this drive must reject and checks that one failure gives the right code, the
    // right number of attempts and the right log lines. The contents are sampled before and after.
    // On a drive that accepts the vendor or security commands this part could set a password or
    // erase data, so it belongs on the lab's emulated disk.
    void AbortedCommands() {
        report_.Section("Commands the SATA disk aborts");
        const DriveRoute route = MakeDriveRoute(sata_, 60, false);
        DirectReader disk(options_.sata);
        const std::vector<std::uint8_t> sampleBefore = Sample(disk);
        // The same Out line is expected from VU and from ReadTemperture, which both begin with
        // this vendor command block.
        const std::string vuOut =
            "Out : CMD=0xff,  FR=0xfc, SC=0x01, SN=0x00, CL=0x00, CH=0x00, DEV=0x40";

        DiskDevice device("");
        // Shared by the calls below that take a handle, SecurityCommands included; the calls that
        // take a path do not use it.
        const HANDLE handle = Open(route.devicePath);

        // Vendor-unique exchange: the command block is aborted, the data phase never sent.
        {
            ReplyLog reply;
            device.AllocateWriteBuffer(512);
            // A pattern the exchange would not leave by chance: byte 100 holds 300 & 255 = 44. It
            // is compared after the call to show that VU puts the caller's buffer back.
            for (int i = 0; i < 512; ++i) device.writeBuffer[i] = static_cast<std::uint8_t>(i * 3);
            ClearRecords();
            const std::uint8_t result =
                device.VU(handle, reply, {0x0D, 0x50}, kVuDataIn, 512, route);
            const auto sent = backend_->Sent();
            std::printf("  VU {0D 50} data in:\n");
            PrintReply(reply);
            Seen("vendor command block, aborted", 0xFF);
            report_.Equal<int>(result, kAtaDirectAtaCommandFailed, "VU: 40 (ATA Command Failed)");
            report_.Equal(AtaSequence(sent), std::vector<std::string>{"FF/FC"},
                          "VU: the aborted command block only, no data phase, no retry");
            report_.Check(AbortDumps(reply, {vuOut}), "VU: the Out dump and the In dump with ERR");
            bool restored = true;
            for (int i = 0; i < 512; ++i)
                restored = restored && device.writeBuffer[i] == static_cast<std::uint8_t>(i * 3);
            report_.Check(restored, "VU: the caller's write buffer is restored");
        }
        // The temperature query by path: the exchange's result and lines, nothing more.
        {
            ReplyLog reply;
            // A marker value: the failed query must leave the caller's variable alone.
            std::uint32_t value = 12345;
            ClearRecords();
            const std::uint8_t result =
                device.ReadTemperture(route.devicePath, reply, value, route);
            const auto sent = backend_->Sent();
            report_.Equal<int>(result, kAtaDirectAtaCommandFailed, "ReadTemperture: 40");
            report_.Equal(AtaSequence(sent), std::vector<std::string>{"FF/FC"},
                          "ReadTemperture: one aborted command block");
            report_.Check(AbortDumps(reply, {vuOut}) && value == 12345,
                          "ReadTemperture: the exchange's lines, the value untouched");
        }
        // The hardware-model query turns every failure into 178 and an empty log.
        {
            ReplyLog reply;
            ClearRecords();
            const std::uint8_t result = device.GetHardwareModel(handle, reply, route);
            const auto sent = backend_->Sent();
            report_.Equal<int>(result, kGetHardwareModelFailed, "GetHardwareModel: 178");
            report_.Check(reply.empty() && AtaSequence(sent) == std::vector<std::string>{"FF/FC"},
                          "GetHardwareModel: one aborted command block, empty log");
        }
        // The EEPROM read needs a known platform first: 178, and no READ BUFFER is sent.
        {
            ReplyLog reply;
            CriticalSection lock;
            ClearRecords();
            // The method asks for the hardware model first, and that query fails here with 178.
            // The command list proves that it stopped there, since a READ BUFFER would appear as
            // "E4/FE".
            const std::uint8_t result =
                device.ReadEEPROM(route.devicePath, reply, 1, 0, &lock, route);
            const auto sent = backend_->Sent();
            std::printf("  ReadEEPROM sent: %s\n", DescribeCommands(sent).c_str());
            report_.Equal<int>(result, kGetHardwareModelFailed, "ReadEEPROM: 178");
            report_.Check(reply.empty() && AtaSequence(sent) == std::vector<std::string>{"FF/FC"},
                          "ReadEEPROM: only the hardware-model query, no READ BUFFER, empty log");
        }
        // READ BUFFER with the EEPROM signature, as the EEPROM read sends it.
        {
            ReplyLog reply;
            // Starts from the route and fills in the registers by hand. The three signature bytes
            // go to LBA low, mid and high and come back in the Out line as SN=0x4b, CL=0x52 and
            // CH=0x56.
            AtaArgs args = AtaArgs::On(route);
            args.command = 0xE4;
            args.features = korvane::kEepromFirstFeatures;
            args.lbaLow = korvane::kEepromSignature[0];
            args.lbaMid = korvane::kEepromSignature[1];
            args.lbaHigh = korvane::kEepromSignature[2];
            args.dataInLength = 512;
            args.timeoutSeconds = 0;
            ClearRecords();
            const std::uint8_t result = device.ATA(handle, reply, args);
            const auto sent = backend_->Sent();
            std::printf("  READ BUFFER (EEPROM signature):\n");
            PrintReply(reply);
            report_.Equal<int>(result, kAtaDirectAtaCommandFailed, "READ BUFFER: 40");
            report_.Equal(AtaSequence(sent), std::vector<std::string>{"E4/FE"},
                          "READ BUFFER: sent once");
            report_.Check(
                AbortDumps(
                    reply,
                    {"Out : CMD=0xe4,  FR=0xfe, SC=0x00, SN=0x4b, CL=0x52, CH=0x56, DEV=0x00"}),
                "READ BUFFER: the Out dump and the In dump with ERR");
        }
        SecurityCommands(device, handle, route);
        platform::CloseHandle(handle);

        // The whole secure erase: identification, SMART data, then SET PASSWORD twice.
        {
            ReplyLog reply;
            ClearRecords();
            // The sequence must end at SET PASSWORD, which gets two attempts. Neither ERASE
            // PREPARE (F3) nor ERASE UNIT (F4) may appear in the list.
            const std::uint8_t result = device.SecureErase(route.devicePath, reply, route);
            const auto sent = backend_->Sent();
            std::printf("  SecureErase sent: %s\n", DescribeCommands(sent).c_str());
            report_.Equal<int>(result, kAtaDirectAtaCommandFailed, "SecureErase: 40");
            report_.Equal(AtaSequence(sent),
                          std::vector<std::string>{"EC/00", "B0/D0", "F1/00", "F1/00"},
                          "SecureErase: IDENTIFY, SMART READ DATA, SET PASSWORD twice, no more");
            // The size is tested before back() is used; the earlier lines of this log are not
            // compared.
            report_.Check(
                reply.size() >= 2 && StartsWith(reply.back().text, " In : STS=0x41, ERR=0x04,"),
                "SecureErase: the log ends with the aborted SET PASSWORD");
        }

        const std::vector<std::uint8_t> sampleAfter = Sample(disk);
        // The first half matters: if the reads had failed, two empty samples would be equal.
        report_.Check(!sampleBefore.empty() && sampleAfter == sampleBefore,
                      "the disk's contents are unchanged by the aborted commands");
        // A new device and a new record, so the answer comes from the drive now and not from the
        // values read before the security commands.
        DiskDevice check("");
        ReplyLog reply;
        _IDENTIFY id;
        const std::uint8_t result = check.Identify(route.devicePath, reply, &id, 0, 0, route);
        report_.Check(result == kExecutionPass &&
                          std::all_of(std::begin(id.securityBits), std::end(id.securityBits),
                                      [](std::uint8_t bit) { return bit == 0; }),
                      "the security state is unchanged (IDENTIFY word 128 still 0)");
    }

    // Runs five security commands from one table, since they share one result: 40, two attempts,
    // and the dumps of both. The calls differ in their arguments, so a row wraps its call in a
    // function that takes just the reply log.
    void SecurityCommands(DiskDevice& device, HANDLE handle, const DriveRoute& route) {
        struct Case {
            const char* name;
            // The functions refer to the device, the handle and the route of the caller, and are
            // called before this method returns.
            std::function<std::uint8_t(ReplyLog&)> run;
            std::vector<std::string> sent;
            std::vector<std::string> outLines;
        };
        // The five Out lines differ in the command byte alone; the registers are zero, because
        // these commands carry their parameters in the data block or have none.
        const std::string f1 =
            "Out : CMD=0xf1,  FR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0x00";
        const std::string f2 =
            "Out : CMD=0xf2,  FR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0x00";
        const std::string f3 =
            "Out : CMD=0xf3,  FR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0x00";
        const std::string f4 =
            "Out : CMD=0xf4,  FR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0x00";
        const std::string f6 =
            "Out : CMD=0xf6,  FR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0x00";
        // In a row, `sent` and `outLines` describe the same two attempts and must be changed
        // together. The erase row is the uneven one, F4 and then F3.
        const std::vector<Case> cases = {
            {"SecuritySetPassword",
             [&](ReplyLog& r) {
                 return device.SecuritySetPassword(handle, r, 0, "tulipane", "", 1, 0, 0, 1, route);
             },
             {"F1/00", "F1/00"},
             {f1, f1}},
            {"SecurityErasePrepare",
             [&](ReplyLog& r) { return device.SecurityErasePrepare(handle, r, route); },
             {"F3/00", "F3/00"},
             {f3, f3}},
            // The second attempt prepares again first; that prepare is aborted and ends it.
            {"SecurityEraseUnit",
             [&](ReplyLog& r) {
                 return device.SecurityEraseUnit(handle, r, "tulipane", "", 1, 0, 0, 1, route);
             },
             {"F4/00", "F3/00"},
             {f4, f3}},
            {"SecurityUnlock",
             [&](ReplyLog& r) {
                 return device.SecurityUnlock(handle, r, "tulipane", "", 1, 0, route);
             },
             {"F2/00", "F2/00"},
             {f2, f2}},
            {"SecurityDisablePassword",
             [&](ReplyLog& r) {
                 return device.SecurityDisablePassword(handle, r, "tulipane", "", 1, 0, route);
             },
             {"F6/00", "F6/00"},
             {f6, f6}},
        };
        for (const Case& c : cases) {
            ReplyLog reply;
            // Cleared per row, so the two entries in the list are this command's attempts.
            ClearRecords();
            const std::uint8_t result = c.run(reply);
            const auto sent = backend_->Sent();
            std::printf("  %s:\n", c.name);
            PrintReply(reply);
            const std::string name = c.name;
            report_.Equal<int>(result, kAtaDirectAtaCommandFailed, name + ": 40");
            report_.Equal(AtaSequence(sent), c.sent, name + ": two attempts, no more");
            report_.Check(AbortDumps(reply, c.outLines),
                          name + ": both attempts' dumps stay, each In line with ERR");
        }
    }

    // ---- The USB disk

    void UsbRefusesAtaPassThrough() {
        // Tries the same disk in three ways: IDENTIFY by its own SAT route, IDENTIFY with the
        // route forced to ATA pass-through, and a write. The first two differ in how the refusal
        // arrives, the third is stopped before the disk is asked.
        report_.Section("The USB disk refuses ATA PASS-THROUGH");
        const DriveRoute route = MakeDriveRoute(usb_, 60, false);
        DiskDevice device("");
        {
            ReplyLog reply;
            _IDENTIFY id;
            // A marker, as in the SAT attempt on the SATA disk: a refused IDENTIFY must not touch
            // the record.
            id.model = "unchanged";
            ClearRecords();
            const std::uint8_t result = device.Identify(route.devicePath, reply, &id, 0, 0, route);
            const auto sent = backend_->Sent();
            PrintReply(reply);
            report_.Equal<int>(result, kScsiDirectStatusError,
                               "Identify through SAT: 170 (SCSI Status Error)");
            // Here `completed` is true: the call itself went through, and the refusal is the
            // disk's own answer, status 02 (CHECK CONDITION). The next block expects the opposite,
            // a call that fails.
            report_.Check(
                sent.size() == 4 && std::all_of(sent.begin(), sent.end(),
                                                [](const disklab::SentCommand& s) {
                                                    return s.scsi && s.scsiOpcode == 0xA1 &&
                                                           s.ataCommand == 0xEC && s.completed &&
                                                           s.status == 0x02;
                                                }),
                "four ATA PASS-THROUGH (12) blocks, each CHECK CONDITION", DescribeCommands(sent));
            report_.Check(id.valid == 0 && id.model == "unchanged",
                          "no identification is read: the caller's record is left as it was");
            report_.Equal<std::size_t>(
                CountOf(reply, "SCSI Status : Check Condition", kColourError), 4,
                "a red SCSI status line per attempt");
            report_.Equal<std::size_t>(
                CountOf(reply, "Fixed format, current;    Sense key: Illegal Request",
                        kColourError),
                4, "a red sense key line per attempt");
            report_.Equal<std::size_t>(
                CountOf(reply, "Additional sense: Invalid command operation code", kColourError), 4,
                "a red ASC 20h line per attempt");
            // Four attempts but three of these lines, the same pattern as the Data Missing lines
            // of the SATA disk.
            report_.Equal<std::size_t>(
                CountOf(reply,
                        "IOCTL_SCSI_PASS_THROUGH_DIRECT - SCSI Status Error - Error Code = F907",
                        kColourError),
                3, "a red result line for attempts two to four");
            report_.Check(Contains(reply, "Identify Retry Count : 1", kColourHeading) &&
                              Contains(reply, "Identify Retry Count : 2", kColourHeading) &&
                              Contains(reply, "Identify Retry Count : 3", kColourHeading),
                          "yellow retry lines 1 to 3");
            // Searches the whole log, so a listing printed after any of the four attempts would be
            // found.
            const auto texts = Texts(reply);
            report_.Check(
                std::none_of(texts.begin(), texts.end(),
                             [](const std::string& t) { return StartsWith(t, "Model Number"); }),
                "no identification listing");
        }
        // The ATA pass-through route on the same disk: the bridge refuses the command block,
        // and the backend fails the call instead of reporting an empty identification.
        {
            DriveRoute ataRoute = route;
            // Changes the transport on a copy; the path still leads to the USB disk.
            ataRoute.bridgeFlag = 0;
            ReplyLog reply;
            _IDENTIFY id;
            ClearRecords();
            const std::uint8_t result =
                device.Identify(route.devicePath, reply, &id, 0, 0, ataRoute);
            const auto sent = backend_->Sent();
            Seen("IDENTIFY DEVICE through ATA PASS-THROUGH (16) on the USB disk", 0xEC);
            report_.Equal<int>(result, kAtaDirectDeviceIoControlFailed,
                               "Identify through ATA pass-through: 39 (DeviceIoControl Failed)");
            // The call fails with a system error and no SCSI status is judged. The same error
            // shows in the log as code 50.
            report_.Check(
                sent.size() == 4 && std::all_of(sent.begin(), sent.end(),
                                                [](const disklab::SentCommand& s) {
                                                    return !s.completed &&
                                                           s.error == platform::ERROR_NOT_SUPPORTED;
                                                }),
                "each attempt fails as not supported", DescribeCommands(sent));
            report_.Equal<std::size_t>(
                CountOf(reply, "Error Code : <50> -- The request is not supported.", kColourError),
                4, "a red system error line per attempt");
            report_.Equal<int>(id.valid, 0, "no identification is read");
        }
        // A write to the disk that holds the mounted volume is refused before it is sent.
        {
            // Aimed at sector 100, byte offset 51,200, of the disk that holds C:. The list must
            // have exactly one entry, refused with access denied, which also shows that the write
            // is not tried again.
            ReplyLog reply;
            std::vector<std::uint8_t> data(kSectorBytes, 0xA5);
            const HANDLE handle = Open(route.devicePath);
            ClearRecords();
            const std::uint8_t result =
                device.WriteFileATA(handle, reply, 0, nullptr, 0, 0, 0, 60, 1, 0, kSectorBytes,
                                    kSectorBytes * 100, data.data(), 0, 0, 0, nullptr, nullptr);
            const auto sent = backend_->Sent();
            platform::CloseHandle(handle);
            report_.Equal<int>(result, kAtaDirectDeviceIoControlFailed,
                               "a write to the mounted USB disk: 39");
            report_.Check(sent.size() == 1 && !sent[0].completed &&
                              sent[0].error == platform::ERROR_ACCESS_DENIED,
                          "the write guard refuses it (access denied)", DescribeCommands(sent));
        }
    }

    Options options_;
    std::shared_ptr<disklab::RecordingBackend> backend_;
    std::shared_ptr<disklab::WireLog> wire_;
    Report report_;
    // Set by FindPhysicalDrives and read by Scan; an empty name means that the node was not found
    // under the numbers tried.
    std::string sataPhysical_, usbPhysical_;
    // Set by Scan. An empty devicePath marks a disk the scan did not list.
    _HARD_DRIVE sata_, usb_;
    // Set by IdentifySata and read by CompareSmart, as is identifyBytes_. Model and serial still
    // have their padding.
    std::string wwnWords_, identifyModel_, identifySerial_, identifyFirmware_;
    std::uint64_t identifyBytes_ = 0;
};

// Takes the arguments as pairs of key and value in any order; an unknown key makes it return
// false, and main() then prints the usage.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--sata")
            options.sata = value;
        else if (key == "--usb")
            options.usb = value;
        else if (key == "--smartctl-attributes")
            options.smartctlAttributes = value;
        else if (key == "--smartctl-information")
            options.smartctlInformation = value;
        else if (key == "--work")
            options.work = value;
        else
            return false;
    }
    // The smartctl files are not demanded here. Without them the reports parse from empty texts,
    // and the checks in CompareSmart fail.
    return !options.sata.empty() && !options.usb.empty();
}

}  // namespace

// Picks one of three probes. The two other guests are recognised by an exact number of arguments
// in a fixed order: 8 with the program name for the volume scan, 6 for the large disk. Arguments
// that fit neither go to ParseOptions, which does not know their leading words and refuses them.
int main(int argc, char** argv) {
    // The second guest: its SATA disk's first partition holds a mounted ext4 volume.
    if (argc == 8 && std::string(argv[1]) == "--volume-scan" && std::string(argv[2]) == "--sata" &&
        std::string(argv[4]) == "--mount" && std::string(argv[6]) == "--work")
        return disklab::RunVolumeScanProbe({argv[3], argv[5], argv[7]});
    // The third guest: a SATA disk of 130 GiB.
    if (argc == 6 && std::string(argv[1]) == "--large-disk" && std::string(argv[2]) == "--sata" &&
        std::string(argv[4]) == "--work")
        return disklab::RunLargeDiskProbe({argv[3], argv[5]});
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --sata /dev/sdX --usb /dev/sdY --smartctl-attributes FILE "
                     "--smartctl-information FILE [--work DIR]\n",
                     argv[0]);
        // A value of its own, so a script can tell a wrong command line from failed checks, which
        // give 1.
        return 2;
    }
    // Must come before the first output to stdout. Line buffering lets a line out as soon as it is
    // complete, even when stdout is no terminal.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The event log goes to <work>/Log, a folder the guest can write.
    std::error_code failure;
    // The error is not looked at here; if the folder cannot be made, the event log check finds no
    // log and fails.
    std::filesystem::create_directories(options.work, failure);
    SetProgramFolderOverride(options.work);
    // Shared by the backend, which writes to it through Call(), and the probe, which reads it.
    auto wire = std::make_shared<disklab::WireLog>();
    // The real linux backend sits inside the recording one: commands still reach the disk, the
    // wrapper notes what was asked, and wire->Call() notes the SG_IO calls made underneath.
    auto backend = std::make_shared<disklab::RecordingBackend>(
        platform::linuxhost::MakeLinuxBackendAt(platform::linuxhost::HostPaths{}, wire->Call()));
    // Must be installed before the probe runs, because the enumerator and the devices reach the
    // disks through the installed backend. The probe gets the same object, so it reads the records
    // of those calls.
    platform::InstallBackend(backend);
    LabProbe probe(options, backend, wire);
    return probe.Run();
}
