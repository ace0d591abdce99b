// Which disk or storage controller each device-interface path opens, as the last read of the
// device tree found it. A drive operation opens its drive by the path the scan recorded, several
// times per status refresh: looking it up here, instead of building the whole tree again, makes
// such an open cost about what opening the disk's node costs, however many disks the machine has.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/sysfs_device_tree.h"

namespace platform::linuxhost {

// A whole disk as the tree read found it: its name, and what tells it from a disk that later
// took the same name (its device number, and the kernel's sequence number of the disk when the
// kernel gives one).
struct KnownDisk {
    std::string name;        // "sda"
    std::string majorMinor;  // "8:0"
    std::string sequence;    // sysfs "diskseq"; empty when the kernel has none
};

struct KnownInterfacePath {
    InterfacePathTarget target;
    KnownDisk disk;  // for a disk's path
};

class InterfacePathIndex {
  public:
    explicit InterfacePathIndex(std::string sysRoot) : sysRoot_(std::move(sysRoot)) {}

    // Keeps the paths of a tree just read; the paths of earlier reads are forgotten.
    void Learn(const SysfsDeviceTree& tree);

    // What `path` (either prefix, any case) stood for at the last read; none when that read had
    // no such path or no tree was read yet.
    std::optional<KnownInterfacePath> Lookup(const std::string& path) const;

    // Reads the tree afresh, learns it and looks `path` up in it.
    std::optional<KnownInterfacePath> Walk(const std::string& path);

    // Whether the disk sysfs shows under the known name is still the disk that was learnt.
    bool StillSameDisk(const KnownDisk& disk) const;

  private:
    // Paths are kept without their "\\?\" or "\\.\" and compared in any case, so that a
    // lookup copies nothing.
    struct NoCaseLess {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };

    std::optional<KnownInterfacePath> Find(std::string_view body) const;

    std::string sysRoot_;
    mutable std::mutex mutex_;
    // The last path looked up, as it was given, and what it stood for: the opens of a status
    // refresh ask for one path again and again, and an exact compare costs far less than the
    // case-blind search.
    mutable std::string lastPath_;
    mutable std::optional<KnownInterfacePath> lastFound_;
    std::map<std::string, KnownDisk, NoCaseLess> disks_;
    std::map<std::string, ControllerAddress, NoCaseLess> controllers_;
};

}  // namespace platform::linuxhost
