/*
 * Translates Windows-style device names into Linux device paths. Physical drive numbers are
 * positions in a sorted list of the whole disks found under sysfs, while volume letters are dealt
 * out from the text of the mount table. ResolveDeviceName ties the two together: it passes /dev/
 * paths through, then tries the drive number, then the letter. Nothing is cached, so both
 * numberings are worked out again on each call and can shift when disks or mounts change.
 */
#include "platform/linux/device_names.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "platform/linux/sysfs_facts.h"

namespace platform::linuxhost {

namespace {

namespace fs = std::filesystem;

// Kinds of whole disk in PhysicalDrive order.
enum class DiskKind { Scsi, Ide, Virtio, Xen, Nvme, None };

struct DiskName {
    DiskKind kind = DiskKind::None;
    std::string name;
    unsigned long controller = 0;  // NVMe only
    unsigned long nameSpace = 0;   // NVMe only
};

bool AllLowerLetters(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Parses a decimal number of at most 9 digits, enough for any index that can exist.
bool SmallNumber(std::string_view text, unsigned long& value) {
    // Nine digits at most reach 999999999, which fits even a 32-bit unsigned long, so the loop
    // below cannot overflow.
    if (!AllDigits(text) || text.size() > 9) return false;
    value = 0;
    for (char c : text) value = value * 10 + static_cast<unsigned long>(c - '0');
    return true;
}

// Decides by name alone. A partition such as sda1 fails the letters-only test, and nvme0n1p1 fails
// because "1p1" is not a number; both keep the kind None, which callers take as "not a whole
// disk".
DiskName ClassifyDisk(const std::string& name) {
    DiskName disk;
    disk.name = name;
    const std::string_view view(name);
    if (view.starts_with("xvd") && AllLowerLetters(view.substr(3))) {
        disk.kind = DiskKind::Xen;
    } else if (view.starts_with("sd") && AllLowerLetters(view.substr(2))) {
        disk.kind = DiskKind::Scsi;
    } else if (view.starts_with("hd") && AllLowerLetters(view.substr(2))) {
        disk.kind = DiskKind::Ide;
    } else if (view.starts_with("vd") && AllLowerLetters(view.substr(2))) {
        disk.kind = DiskKind::Virtio;
    } else if (view.starts_with("nvme")) {
        // nvme<controller>n<namespace>; the hidden multipath nodes nvme<c>c<p>n<n> do not match.
        const std::string_view rest = view.substr(4);
        const std::size_t n = rest.find('n');
        if (n != std::string_view::npos && SmallNumber(rest.substr(0, n), disk.controller) &&
            SmallNumber(rest.substr(n + 1), disk.nameSpace)) {
            disk.kind = DiskKind::Nvme;
        }
    }
    return disk;
}

// The order of the DiskKind values comes first, so reordering that enum renumbers the physical
// drives. NVMe names compare as numbers, which puts nvme2n1 before nvme10n1.
bool DiskOrder(const DiskName& a, const DiskName& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.kind == DiskKind::Nvme) {
        return std::tie(a.controller, a.nameSpace) < std::tie(b.controller, b.nameSpace);
    }
    // sdz comes before sdaa.
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.name < b.name;
}

// The returned views point into the caller's line and are valid only as long as that text is. Runs
// of spaces count as one separator, so no field is empty.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t position = 0;
    while (position < line.size()) {
        while (position < line.size() && line[position] == ' ') ++position;
        if (position >= line.size()) break;
        // For the last field find returns npos, and the minimum turns that into the end of the
        // line.
        const std::size_t end = std::min(line.find(' ', position), line.size());
        fields.push_back(line.substr(position, end - position));
        position = end;
    }
    return fields;
}

struct MountEntry {
    std::string majorMinor;
    std::string root;
    std::string mountPoint;
    std::string source;
};

bool ParseMountLine(std::string_view line, MountEntry& entry) {
    const std::vector<std::string_view> fields = SplitFields(line);
    // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source
    if (fields.size() < 6) return false;
    // The number of optional fields varies and may be zero, so the search for "-" starts right at
    // index 6. For "36 35 8:1 / /home rw shared:1 - ext4 /dev/sda1 rw" it stops at index 7, and
    // the source is two fields further on.
    const auto separator = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
    if (separator == fields.end() || fields.end() - separator < 3) return false;
    entry.majorMinor = std::string(fields[2]);
    // Unescaping has to follow the splitting, because an escaped space would otherwise cut a path
    // in two.
    entry.root = UnescapeMountField(fields[3]);
    entry.mountPoint = UnescapeMountField(fields[4]);
    entry.source = UnescapeMountField(*(separator + 2));
    return true;
}

// A volume worth a letter: a real block device, not an image or a RAM disk.
bool IsBlockVolume(const std::string& source) {
    const std::string_view view(source);
    if (!view.starts_with("/dev/")) return false;
    const std::string_view node = view.substr(5);
    return !node.starts_with("loop") && !node.starts_with("ram") && !node.starts_with("zram");
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// The part after "\\.\" or "\\?\", or nothing when the name has neither prefix.
bool DeviceNamespacePart(std::string_view name, std::string_view& rest) {
    if (name.size() < 4 || name[0] != '\\' || name[1] != '\\' || name[3] != '\\') return false;
    if (name[2] != '.' && name[2] != '?') return false;
    rest = name.substr(4);
    return true;
}

}  // namespace

// The position of a name in the result is its PhysicalDrive number. A block directory that cannot
// be opened gives an empty list.
std::vector<std::string> ListWholeDisks(const std::string& sysRoot) {
    std::vector<DiskName> disks;
    std::error_code failure;
    const fs::path blockDir = fs::path(sysRoot) / "block";
    for (fs::directory_iterator it(blockDir, failure), end; !failure && it != end;
         it.increment(failure)) {
        DiskName disk = ClassifyDisk(it->path().filename().string());
        if (disk.kind == DiskKind::None) continue;
        // A separate error code keeps a failed check on one disk from ending the whole scan, which
        // stops on failure.
        std::error_code ignored;
        if (fs::exists(it->path() / "partition", ignored)) continue;
        if (ReadAttribute(it->path() / "hidden") == "1") continue;
        disks.push_back(std::move(disk));
    }
    std::sort(disks.begin(), disks.end(), DiskOrder);
    std::vector<std::string> names;
    names.reserve(disks.size());
    for (DiskName& disk : disks) names.push_back(std::move(disk.name));
    return names;
}

std::string UnescapeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A first digit of at most 3 keeps the value within one byte, since \377 is 255. For
        // example, \040 gives 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three such
        // digits is copied as it stands.
        const bool octal = field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
                           field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
                           field[i + 3] >= '0' && field[i + 3] <= '7';
        if (octal) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// Gives one letter to each distinct source, in mount table order after the root volume. If "/" is
// not on a block volume, the first block volume listed gets C.
std::vector<VolumeLetter> AssignDriveLetters(std::string_view mountinfo) {
    std::vector<MountEntry> entries;
    std::size_t position = 0;
    while (position < mountinfo.size()) {
        const std::size_t end = std::min(mountinfo.find('\n', position), mountinfo.size());
        MountEntry entry;
        if (ParseMountLine(mountinfo.substr(position, end - position), entry)) {
            entries.push_back(std::move(entry));
        }
        position = end + 1;
    }

    std::vector<VolumeLetter> letters;
    auto add = [&letters](const MountEntry& entry, std::string mountPoint) {
        // C to Z makes 24 letters; volumes beyond that get none.
        if (letters.size() >= 24) return;
        VolumeLetter volume;
        volume.letter = static_cast<char>('C' + letters.size());
        volume.source = entry.source;
        volume.majorMinor = entry.majorMinor;
        volume.mountPoint = std::move(mountPoint);
        letters.push_back(std::move(volume));
    };

    // The last mount on "/" is the one in effect.
    const auto rootMount = std::find_if(entries.rbegin(), entries.rend(),
                                        [](const MountEntry& e) { return e.mountPoint == "/"; });
    if (rootMount != entries.rend() && IsBlockVolume(rootMount->source)) add(*rootMount, "/");

    std::vector<bool> wholeRootSeen;  // per letter: its mount point shows the volume's own root
    // The root volume starts as true so that its mount point stays "/", even when "/" shows only a
    // folder of the volume and a later mount shows all of it.
    wholeRootSeen.assign(letters.size(), true);
    for (const MountEntry& entry : entries) {
        if (!IsBlockVolume(entry.source)) continue;
        const auto known = std::find_if(letters.begin(), letters.end(), [&](const VolumeLetter& v) {
            return v.source == entry.source;
        });
        if (known == letters.end()) {
            add(entry, entry.mountPoint);
            wholeRootSeen.push_back(entry.root == "/");
        } else {
            // Prefer a mount of the whole volume to one of a folder inside it.
            const std::size_t index = static_cast<std::size_t>(known - letters.begin());
            if (!wholeRootSeen[index] && entry.root == "/") {
                known->mountPoint = entry.mountPoint;
                wholeRootSeen[index] = true;
            }
        }
    }
    return letters;
}

bool IsVolumeName(std::string_view name) {
    std::string_view rest;
    return DeviceNamespacePart(name, rest) && rest.size() == 2 &&
           std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':';
}

ResolvedName ResolveDeviceName(const std::string& name, const std::string& sysRoot,
                               std::string_view mountinfo) {
    ResolvedName resolved;
    const std::string_view view(name);
    // Such a path is taken as it is, without checking that the node exists.
    if (view.starts_with("/dev/") && view.size() > 5) {
        resolved.found = true;
        resolved.devicePath = name;
        return resolved;
    }
    std::string_view rest;
    if (!DeviceNamespacePart(view, rest)) return resolved;

    constexpr std::string_view kPhysicalDrive = "PhysicalDrive";
    unsigned long index = 0;
    if (StartsWithNoCase(rest, kPhysicalDrive) &&
        SmallNumber(rest.substr(kPhysicalDrive.size()), index)) {
        const std::vector<std::string> disks = ListWholeDisks(sysRoot);
        // With sda, sdb and nvme0n1 present, PhysicalDrive2 becomes /dev/nvme0n1, and
        // PhysicalDrive3 leaves found unset.
        if (index < disks.size()) {
            resolved.found = true;
            resolved.devicePath = "/dev/" + disks[index];
        }
        return resolved;
    }

    if (IsVolumeName(view)) {
        // Letters are assigned in upper case, so the requested one is raised before comparing.
        // IsVolumeName has already confirmed that rest holds two characters.
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        for (const VolumeLetter& volume : AssignDriveLetters(mountinfo)) {
            if (volume.letter != letter) continue;
            resolved.found = true;
            resolved.devicePath = volume.source;
            // The mount table may name a node that does not exist ("/dev/root").
            if (!volume.majorMinor.starts_with("0:")) {
                resolved.fallbackPath = "/dev/block/" + volume.majorMinor;
            }
            break;
        }
    }
    return resolved;
}

}  // namespace platform::linuxhost
