/*
 * Gathers facts about disks and their controllers by reading small text files, binary attributes
 * and links under a sysfs root. ReadLinuxDiskFacts resolves a disk to its real folder, then climbs
 * towards the root and notes the SCSI address, ATA port and USB device it passes, until the
 * nearest PCI function ends the climb. That function is classified from its class code, driver and
 * child folders, and the collected folders then decide where the texts and the bus type come from.
 * The readers report failure as an empty value, zero or false instead of throwing, so a missing
 * attribute leaves a default in place. No state is kept between calls; each call looks at the file
 * system again.
 */
#include "platform/linux/sysfs_facts.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace platform::linuxhost {

namespace fs = std::filesystem;

namespace {

// Compares with the character range directly, so a negative char is simply no digit and needs no
// cast, unlike the arguments of std::isxdigit below.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "ata12" -> true with 12 when `text` is `prefix` followed by decimal digits only.
bool NumberedName(std::string_view text, std::string_view prefix, unsigned long& number) {
    // The prefix test comes first because substr would throw on a text shorter than the prefix. At
    // most nine digits are accepted, so std::stoul cannot overflow even a 32-bit unsigned long. On
    // false, `number` is left as it was.
    if (!text.starts_with(prefix) || !AllDigits(text.substr(prefix.size())) ||
        text.size() - prefix.size() > 9)
        return false;
    number = std::stoul(std::string(text.substr(prefix.size())));
    return true;
}

std::string TrimBlanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool HasEntryNumbered(const fs::path& folder, std::string_view prefix) {
    unsigned long ignored = 0;
    for (const std::string& name : SortedEntries(folder))
        if (NumberedName(name, prefix, ignored)) return true;
    return false;
}

// A virtio PCI function looks the same whatever device it carries, so the driver bound to its
// "virtioN" child decides. A child without a bound driver gives an empty link name and does not
// count.
bool HasVirtioStorage(const fs::path& folder) {
    unsigned long ignored = 0;
    for (const std::string& name : SortedEntries(folder)) {
        if (!NumberedName(name, "virtio", ignored)) continue;
        const std::string driver = LinkName(folder / name / "driver");
        if (driver == "virtio_blk" || driver == "virtio_scsi") return true;
    }
    return false;
}

// The unit serial number of a SCSI device's page 0x80: 4 header bytes, then the text.
std::string SerialOfVpdPage(const fs::path& file) {
    const std::string page = ReadWholeFile(file);
    // The second byte repeats the page code, so a file holding some other page yields no serial
    // number.
    if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80) return {};
    // The length is big-endian: header bytes 00 80 00 14 announce 0x14 = 20 characters. The
    // minimum taken below keeps a page shorter than announced from being read past its end.
    const std::size_t length =
        (static_cast<unsigned char>(page[2]) << 8) | static_cast<unsigned char>(page[3]);
    std::string serial = page.substr(4, std::min(length, page.size() - 4));
    serial = serial.substr(0, serial.find('\0'));
    return serial;
}

// The folder of the ATA device that the SCSI device `address` of port `port` stands for:
// "link3/dev3.0" on a plain link ("dev3.1" for a PATA slave), "link3.2/dev3.2.0" behind port 2 of
// a port multiplier.
fs::path AtaDeviceFolder(const fs::path& port, const ScsiAddressFacts& address) {
    // Dropping three characters removes "ata", so `port` must be a folder named like "ata3"; the
    // callers pass the port folder that NumberedName has matched.
    const std::string n = port.filename().string().substr(3);
    const std::string pmpLink = "link" + n + "." + std::to_string(address.channel);
    const std::string pmpDevice = "dev" + n + "." + std::to_string(address.channel) + ".0";
    // The multiplier form is tried first and only taken when it exists. On a plain link, channel 0
    // gives "link3.0/dev3.0.0", which is not there, and the target number selects the device
    // instead. The path returned at the end is not checked; reading below a missing folder just
    // gives empty texts.
    if (IsFolder(port / pmpLink / pmpDevice)) return port / pmpLink / pmpDevice;
    const std::string device = "dev" + n + "." + std::to_string(address.target);
    return port / ("link" + n) / device;
}

std::string AtaLinkSpeed(const fs::path& port, const ScsiAddressFacts& address) {
    const fs::path device = AtaDeviceFolder(port, address);
    // The speed belongs to the link, not the device, hence the step up: for "link3/dev3.0" the
    // file is "link3/ata_link/link3/sata_spd".
    const fs::path link = device.parent_path();
    return ReadTrimmedAttribute(link / "ata_link" / link.filename() / "sata_spd");
}

// The NVMe controller of a namespace that sysfs shows under its subsystem: the first controller
// of that subsystem.
fs::path NvmeControllerOfSubsystem(const fs::path& subsystem) {
    // Namespaces such as "nvme0n1" stand in the same folder, but "0n1" is not all digits, so
    // NumberedName passes them over. Natural order makes the controller with the lowest number the
    // first one. The result is empty when the subsystem lists no controller.
    unsigned long ignored = 0;
    for (const std::string& name : SortedEntries(subsystem))
        if (NumberedName(name, "nvme", ignored)) return CanonicalPath(subsystem / name);
    return {};
}

// The order of the tests matters, because USB, ATA, SAS and virtio SCSI disks have a SCSI address
// too. The plain address test must therefore stay last, or it would claim them all. The name test
// for NVMe also catches namespaces for which no PCI function was found.
std::uint32_t BusTypeOf(const LinuxDiskFacts& disk, bool virtio, bool sas) {
    if (disk.controller == ControllerKind::Nvme || disk.name.starts_with("nvme"))
        return kBusTypeNvme;
    // Virtio disks have no bus the discovery knows; they count as unknown.
    if (virtio || disk.controller == ControllerKind::Virtio) return 0;
    if (!disk.usbDeviceFolder.empty()) return 7;
    if (!disk.ataPortFolder.empty()) {
        if (disk.controller != ControllerKind::Ide) return 11;
        // An IDE-mode controller may run SATA links; a parallel link has no speed.
        const std::string speed = AtaLinkSpeed(disk.ataPortFolder, disk.address);
        return speed.find("Gbps") != std::string::npos ? 11 : 3;
    }
    if (disk.controller == ControllerKind::MegaRaid) return 8;
    if (sas) return 10;
    if (disk.address.valid) return 1;
    return 0;
}

// Needs the address, ATA port and USB folders already filled in by the climb in
// ReadLinuxDiskFacts. The serial number is taken from the first source that has one: the unit
// serial page, then the ATA identification, then the USB device's own attribute.
void ReadScsiTexts(LinuxDiskFacts& disk) {
    const fs::path& device = disk.deviceFolder;
    disk.vendor = ReadAttribute(device / "vendor");
    disk.product = ReadAttribute(device / "model");
    disk.revision = ReadAttribute(device / "rev");
    disk.serial = SerialOfVpdPage(device / "vpd_pg80");
    unsigned long type = 0;
    // Only the low five bits are the device type in SCSI inquiry data. An unreadable attribute
    // leaves the type 0.
    if (ReadNumberAttribute(device / "type", type)) disk.deviceType = type & 0x1F;
    unsigned long depth = 0;
    // A depth of 1 means one command at a time, so only 2 or more counts as queueing; an
    // unreadable depth counts as none.
    disk.commandQueueing = ReadNumberAttribute(device / "queue_depth", depth) && depth > 1;
    if (!disk.ataPortFolder.empty()) {
        const fs::path id = AtaDeviceFolder(disk.ataPortFolder, disk.address);
        disk.identity = ParseAtaIdentity(ReadWholeFile(id / "ata_device" / id.filename() / "id"));
        if (disk.serial.empty() && disk.identity.valid) disk.serial = disk.identity.serial;
    }
    if (disk.serial.empty() && !disk.usbDeviceFolder.empty())
        disk.serial = ReadTrimmedAttribute(disk.usbDeviceFolder / "serial");
}

}  // namespace

bool PathExists(const fs::path& path) {
    // The overloads with an error code are used throughout, since devices can vanish while they
    // are being looked at and the others would throw.
    std::error_code failure;
    return fs::exists(path, failure);
}

bool IsFolder(const fs::path& path) {
    std::error_code failure;
    return fs::is_directory(path, failure);
}

fs::path CanonicalPath(const fs::path& path) {
    std::error_code failure;
    fs::path resolved = fs::canonical(path, failure);
    return failure ? fs::path() : resolved;
}

// A climb from a USB disk meets the interface folder "1-2:1.0" before the device folder "1-2"; the
// colon test skips the former. The idVendor attribute then tells a USB device from other folders
// without a colon, such as "host4".
bool IsUsbDeviceFolder(const fs::path& folder) {
    return folder.filename().string().find(':') == std::string::npos &&
           PathExists(folder / "idVendor");
}

std::string ReadWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    // Reads until the end of the data rather than by file size, because the sizes shown for sysfs
    // and /proc files do not tell how much they hold.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

std::string ReadTrimmedAttribute(const fs::path& file) {
    return TrimBlanks(ReadAttribute(file));
}

bool ReadNumberAttribute(const fs::path& file, unsigned long& value) {
    const std::string text = ReadTrimmedAttribute(file);
    if (text.empty()) return false;
    // "0x" alone is too short to count as hexadecimal and then fails the decimal check on its "x".
    // Signs and other stray characters fail too.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Fifteen digits fit a 64-bit unsigned long in either base. On each failure `value` is
    // untouched, which lets callers preset a default and ignore the result.
    if (digits.empty() || digits.size() > 15) return false;
    for (char c : digits)
        if (hex ? !std::isxdigit(static_cast<unsigned char>(c)) : !IsDigit(c)) return false;
    value = std::stoul(digits, nullptr, hex ? 16 : 10);
    return true;
}

unsigned long ReadHexAttribute(const fs::path& file) {
    const std::string text = ReadTrimmedAttribute(file);
    // Eight hexadecimal digits are 32 bits, so the conversion cannot overflow. A text with "0x"
    // gives 0 because "x" is no hexadecimal digit; such attributes go through ReadNumberAttribute.
    if (text.empty() || text.size() > 8 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }))
        return 0;
    return std::stoul(text, nullptr, 16);
}

std::string LinkName(const fs::path& link) {
    std::error_code failure;
    // Reads the link without following it, so the target need not exist:
    // "../../../bus/pci/drivers/ahci" gives "ahci".
    const fs::path target = fs::read_symlink(link, failure);
    return failure ? std::string() : target.filename().string();
}

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

bool NaturalNameLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && IsDigit(a[endA])) ++endA;
            while (endB < b.size() && IsDigit(b[endB])) ++endB;
            // Leading zeros are skipped but the last digit always stays, so "007" compares as "7"
            // and "000" as "0".
            std::size_t startA = i, startB = j;
            while (startA + 1 < endA && a[startA] == '0') ++startA;
            while (startB + 1 < endB && b[startB] == '0') ++startB;
            const std::string_view runA(a.data() + startA, endA - startA);
            const std::string_view runB(b.data() + startB, endB - startB);
            // Without leading zeros, the longer run is the larger number, and runs of equal length
            // compare correctly as text. For "ata2" and "ata10" the runs have 1 and 2 digits, so
            // "ata2" comes first. Nothing is converted, so no run is too long.
            if (runA.size() != runB.size()) return runA.size() < runB.size();
            if (runA != runB) return runA < runB;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // At least one name is used up here. The one with less left comes first, so "nvme0" precedes
    // "nvme0n1".
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    return a < b;  // equal as numbers ("01" and "1"): keep a strict order
}

std::vector<std::string> SortedEntries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code failure;
    // An error ends the loop and keeps the names read so far; a folder that cannot be opened gives
    // an empty list. Sorting makes the result independent of the directory's own order, on which
    // callers that take the first match rely.
    for (fs::directory_iterator it(folder, failure), end; !failure && it != end;
         it.increment(failure))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end(), NaturalNameLess);
    return names;
}

bool IsUsbHost(ControllerKind kind) {
    return kind == ControllerKind::UsbXhci || kind == ControllerKind::UsbEhci ||
           kind == ControllerKind::UsbOhci || kind == ControllerKind::UsbUhci;
}

bool ReadPciFunction(const fs::path& folder, PciFunction& function) {
    // dddd:bb:ss.f
    const std::string name = folder.filename().string();
    // For "0000:00:17.0" the domain and bus are 0, the slot is 0x17 = 23 and the function is 0.
    // Checking the separators and digits first means that std::stoul cannot throw below, and that
    // no file is read for the many folders that are no PCI function.
    if (name.size() != 12 || name[4] != ':' || name[7] != ':' || name[10] != '.') return false;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u})
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    // Filled in a local copy, so the caller's object stays unchanged on false. Only vendor and
    // device are required; the other numbers remain 0 when unreadable.
    PciFunction read;
    read.folder = folder;
    read.domain = std::stoul(name.substr(0, 4), nullptr, 16);
    read.bus = std::stoul(name.substr(5, 2), nullptr, 16);
    read.slot = std::stoul(name.substr(8, 2), nullptr, 16);
    read.function = std::stoul(name.substr(11, 1), nullptr, 16);
    if (!ReadNumberAttribute(folder / "vendor", read.vendor) ||
        !ReadNumberAttribute(folder / "device", read.device))
        return false;
    ReadNumberAttribute(folder / "subsystem_vendor", read.subsystemVendor);
    ReadNumberAttribute(folder / "subsystem_device", read.subsystemDevice);
    ReadNumberAttribute(folder / "revision", read.revision);
    ReadNumberAttribute(folder / "class", read.classCode);
    read.driver = LinkName(folder / "driver");
    function = std::move(read);
    return true;
}

ControllerKind ClassifyController(const PciFunction& function) {
    // Drops the programming interface byte: 0x010601 becomes 0x0106. Bridges are settled before
    // the driver test, so they count even with no driver bound.
    const unsigned long classAndSub = function.classCode >> 8;
    if (classAndSub == 0x0604 || classAndSub == 0x0609) return ControllerKind::Bridge;
    // A function without a driver has no disks and no USB devices to show.
    if (function.driver.empty()) return ControllerKind::None;
    if (classAndSub == 0x0C03) {
        switch (function.classCode & 0xFF) {
            case 0x30:
                return ControllerKind::UsbXhci;
            case 0x20:
                return ControllerKind::UsbEhci;
            case 0x10:
                return ControllerKind::UsbOhci;
            case 0x00:
                return ControllerKind::UsbUhci;
            default:
                return ControllerKind::None;
        }
    }
    const std::string& driver = function.driver;
    // Port folders show that the kernel's ATA layer drives the function, whatever the driver is
    // called. The specific drivers and class codes must be tested before the general `ataPorts`
    // case, which would otherwise swallow them; for example, class 0x010400 with ports and an
    // unlisted driver ends as OtherAta.
    const bool ataPorts = HasEntryNumbered(function.folder, "ata");
    if (driver == "sata_sil24") return ControllerKind::Si3124;
    if (driver == "ahci" || (ataPorts && function.classCode == 0x010601))
        return ControllerKind::Ahci;
    if (driver == "ata_piix" || driver == "ata_generic" || driver.starts_with("pata_") ||
        (ataPorts && classAndSub == 0x0101))
        return ControllerKind::Ide;
    if (ataPorts) return ControllerKind::OtherAta;
    if (driver == "nvme") return ControllerKind::Nvme;
    if (driver == "megaraid_sas") return ControllerKind::MegaRaid;
    if (driver == "virtio-pci")
        return HasVirtioStorage(function.folder) ? ControllerKind::Virtio : ControllerKind::None;
    // Only hosts directly beneath the function are seen, and this test comes last because it is
    // the least specific one.
    if (HasEntryNumbered(function.folder, "host")) return ControllerKind::ScsiHba;
    return ControllerKind::None;
}

std::vector<PciRange> ReadBaseAddressRanges(const fs::path& folder) {
    constexpr unsigned long long kIo = 0x100, kMemory = 0x200;
    std::vector<PciRange> ranges(6);
    std::istringstream lines(ReadWholeFile(folder / "resource"));
    std::string line;
    // The line index is the register number, so a skipped line must still use up its entry. Lines
    // after the sixth are not read.
    for (std::size_t bar = 0; bar < ranges.size() && std::getline(lines, line); ++bar) {
        std::istringstream fields(line);
        std::string start, end, flags;
        if (!(fields >> start >> end >> flags)) continue;
        unsigned long long base = 0, last = 0, bits = 0;
        try {
            base = std::stoull(start, nullptr, 16);
            last = std::stoull(end, nullptr, 16);
            bits = std::stoull(flags, nullptr, 16);
        } catch (const std::exception&) {
            continue;
        }
        // A line "0xf7d00000 0xf7d01fff 0x40200" has the memory bit 0x200 but not 0x100, so it
        // becomes a memory range with that base and end. The end is the last address inside the
        // range, so equal base and end are accepted.
        if (base == 0 || last < base || (bits & (kIo | kMemory)) == 0) continue;
        ranges[bar] = PciRange{(bits & kIo) != 0, base, last};
    }
    return ranges;
}

std::vector<AtaPortFolder> AtaPortsOf(const fs::path& controller) {
    std::vector<AtaPortFolder> ports;
    unsigned long number = 0;
    for (const std::string& name : SortedEntries(controller)) {
        if (!NumberedName(name, "ata", number)) continue;
        AtaPortFolder port;
        port.name = name;
        port.folder = controller / name;
        // The position in the sorted list serves as the port number until the kernel's own number
        // is read. A `port_no` of 3 gives 2; a value outside 1 to 32 is ignored.
        port.portNumber = static_cast<unsigned>(ports.size());
        // The kernel counts a controller's ports from 1.
        unsigned long local = 0;
        if (ReadNumberAttribute(port.folder / "ata_port" / name / "port_no", local) && local >= 1 &&
            local <= 32)
            port.portNumber = static_cast<unsigned>(local - 1);
        ports.push_back(std::move(port));
    }
    return ports;
}

AtaIdentity ParseAtaIdentity(const std::string& idText) {
    std::vector<unsigned> words;
    std::istringstream in(idText);
    std::string token;
    while (words.size() < 256 && in >> token) {
        // One malformed word rejects the whole block, since the fields are found by position and a
        // lost word would shift them.
        if (token.size() != 4 || !std::all_of(token.begin(), token.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c));
            }))
            return {};
        words.push_back(static_cast<unsigned>(std::stoul(token, nullptr, 16)));
    }
    AtaIdentity identity;
    // The model is the last field used and covers words 27 to 46, so 47 words are enough.
    if (words.size() < 47) return identity;
    // Each word holds two characters, the first in its high byte.
    auto text = [&words](std::size_t first, std::size_t count) {
        std::string out;
        for (std::size_t w = first; w < first + count; ++w) {
            // The word 5344 gives "S" (0x53) and then "D" (0x44).
            out.push_back(static_cast<char>(words[w] >> 8));
            out.push_back(static_cast<char>(words[w] & 0xFF));
        }
        out = out.substr(0, out.find('\0'));
        return TrimBlanks(out);
    };
    identity.serial = text(10, 10);
    identity.firmware = text(23, 4);
    identity.model = text(27, 20);
    identity.valid = !identity.model.empty();
    return identity;
}

ScsiAddressFacts ParseScsiAddress(const std::string& name) {
    ScsiAddressFacts address;
    unsigned long parts[4] = {};
    std::size_t position = 0;
    for (int i = 0; i < 4; ++i) {
        // The last part takes everything that is left, so a fifth number leaves a colon in it and
        // fails the digit test. "2:0:1:0" gives host 2, channel 0, target 1 and lun 0, while
        // "0000:00:17.0" fails for want of a third colon.
        const std::size_t end = i < 3 ? name.find(':', position) : name.size();
        if (end == std::string::npos) return {};
        const std::string_view part(name.data() + position, end - position);
        if (!AllDigits(part) || part.size() > 9) return {};
        parts[i] = std::stoul(std::string(part));
        position = end + 1;
    }
    address.valid = true;
    address.host = parts[0];
    address.channel = parts[1];
    address.target = parts[2];
    address.lun = parts[3];
    return address;
}

LinuxDiskFacts ReadLinuxDiskFacts(const std::string& sysRoot, const std::string& disk) {
    LinuxDiskFacts facts;
    facts.name = disk;
    const fs::path block = fs::path(sysRoot) / "block" / disk;
    const fs::path diskFolder = CanonicalPath(block);
    // An empty name would resolve to the "block" folder itself, so it is turned away here.
    if (disk.empty() || diskFolder.empty()) return facts;
    facts.found = true;
    facts.removable = ReadTrimmedAttribute(block / "removable") == "1";
    facts.deviceFolder = CanonicalPath(block / "device");

    // An NVMe namespace shown under its subsystem: go on from the subsystem's first controller.
    fs::path start = diskFolder.parent_path();
    if (start.filename().string().starts_with("nvme-subsys")) {
        const fs::path controller = NvmeControllerOfSubsystem(start);
        if (!controller.empty()) {
            // The subsystem folder does not lie beneath the PCI function, so a climb from there
            // would find no controller. The device folder is moved as well when it is missing or
            // names the subsystem, so that the texts are read from the controller.
            start = controller;
            if (facts.deviceFolder.empty() || facts.deviceFolder == diskFolder.parent_path())
                facts.deviceFolder = controller;
        }
    }

    bool virtio = false, sas = false;
    const fs::path devices = CanonicalPath(fs::path(sysRoot) / "devices");
    unsigned long number = 0;
    // For ".../0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sda" the climb starts at "block",
    // takes the address from "2:0:0:0" and the port from "ata3", and stops at "0000:00:17.0". The
    // first match is kept, so a disk behind a USB hub gets its own device, not the hub. Comparing
    // with the parent ends the climb at the file system root when "devices" cannot be resolved.
    for (fs::path at = start; !at.empty() && at != devices && at != at.parent_path();
         at = at.parent_path()) {
        const std::string name = at.filename().string();
        if (!facts.address.valid) {
            const ScsiAddressFacts address = ParseScsiAddress(name);
            if (address.valid) facts.address = address;
        }
        if (facts.ataPortFolder.empty() && NumberedName(name, "ata", number))
            facts.ataPortFolder = at;
        if (facts.usbDeviceFolder.empty() && IsUsbDeviceFolder(at)) facts.usbDeviceFolder = at;
        if (NumberedName(name, "virtio", number)) virtio = true;
        if (name.starts_with("end_device-")) sas = true;
        PciFunction function;
        if (ReadPciFunction(at, function)) {
            facts.controllerFolder = at;
            facts.controller = ClassifyController(function);
            // Stopping at the nearest function keeps the bridges above it from replacing the
            // controller.
            break;
        }
    }

    if (facts.controller == ControllerKind::Nvme || disk.starts_with("nvme")) {
        facts.vendor = "NVMe";
        facts.product = ReadTrimmedAttribute(facts.deviceFolder / "model");
        facts.revision = ReadTrimmedAttribute(facts.deviceFolder / "firmware_rev");
        facts.serial = ReadTrimmedAttribute(facts.deviceFolder / "serial");
        facts.commandQueueing = true;
    } else if (facts.address.valid) {
        // Tested before `virtio`, so a virtio SCSI disk reports its real inquiry texts and only
        // virtio disks without a SCSI address get the fixed names below.
        ReadScsiTexts(facts);
    } else if (virtio) {
        facts.vendor = "Red Hat";
        facts.product = "VirtIO";
        facts.serial = ReadTrimmedAttribute(block / "serial");
    }
    // Must follow the climb, because the choice rests on the controller, folders and address found
    // there.
    facts.busType = BusTypeOf(facts, virtio, sas);
    return facts;
}

}  // namespace platform::linuxhost
