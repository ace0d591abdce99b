// What reading the device tree from sysfs costs: once per drive scan, and again when a drive is
// opened by an interface path that the last read did not show. A fake desktop (AHCI with four
// disks, a USB 3 controller with two hubs and a dozen devices, an NVMe SSD) in a temporary folder,
// and this machine's own sysfs for comparison. Nothing is opened.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/backend.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/sysfs_device_tree.h"
#include "platform/linux/sysfs_facts.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::linuxhost;

// Owns one temporary folder with a sys and a dev tree inside. The constructor builds it completely
// and the destructor deletes it, so paths from Sys() and Dev() hold only while the object lives.
class FakeDesktop {
  public:
    FakeDesktop() {
        std::string pattern = "/tmp/tarvolin-bench-XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name
        // afterwards. root_ must be set before Build(), since File() and Link() put it before
        // their paths.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        Build();
    }
    ~FakeDesktop() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string Sys() const { return root_ + "/sys"; }
    std::string Dev() const { return root_ + "/dev"; }

  private:
    // Writes one attribute with a closing newline, as sysfs shows them, and creates missing parent
    // folders. Callers can therefore build the tree in any order.
    void File(const std::string& relative, const std::string& text) {
        const fs::path path = fs::path(root_) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text << "\n";
    }
    // The target is stored as given and need not exist yet. An existing link of the same name
    // makes create_symlink throw, so a name may be linked only once.
    void Link(const std::string& relative, const std::string& target) {
        const fs::path path = fs::path(root_) / relative;
        fs::create_directories(path.parent_path());
        fs::create_symlink(target, path);
    }
    // Writes a PCI function's attributes and returns its path, so that the caller can hang
    // children below it. The same resource line serves every function here: one range from
    // 0xf7e00000 to 0xf7e007ff, 2 KiB.
    std::string Pci(const std::string& at, const char* vendor, const char* device,
                    const char* klass, const char* driver) {
        File("sys/" + at + "/vendor", vendor);
        File("sys/" + at + "/device", device);
        File("sys/" + at + "/class", klass);
        File("sys/" + at + "/resource", "0x00000000f7e00000 0x00000000f7e007ff 0x0000000000040200");
        // This link dangles, because no driver folder is created; the driver's name is the last
        // part of the target.
        Link("sys/" + at + "/driver", Sys() + "/bus/pci/drivers/" + driver);
        return at;
    }
    // Builds a SCSI disk in the folder device, with the links sysfs has in both directions: from
    // the block folder back to the device, and from sys/block/name to the block folder. The name
    // must be unique in the tree.
    void Disk(const std::string& device, const std::string& name) {
        File("sys/" + device + "/vendor", "ATA     ");
        File("sys/" + device + "/model", "KORVANE SSD 256G");
        File("sys/" + device + "/rev", "0100");
        const std::string block = device + "/block/" + name;
        File("sys/" + block + "/removable", "0");
        Link("sys/" + block + "/device", Sys() + "/" + device);
        Link("sys/block/" + name, Sys() + "/" + block);
        // The node is an ordinary file holding one newline, so it opens without a real disk or
        // special rights.
        File("dev/" + name, "");
    }
    // Takes the USB class codes as two hex digits: 09 is a hub, 03 an input device, 08 mass
    // storage, and a device class of 00 leaves the class to the interface.
    void UsbDevice(const std::string& at, const char* deviceClass, const char* interfaceClass) {
        File("sys/" + at + "/idVendor", "152d");
        File("sys/" + at + "/idProduct", "0578");
        File("sys/" + at + "/bDeviceClass", deviceClass);
        File("sys/" + at + "/speed", "480");
        File("sys/" + at + "/maxchild", "4");
        // The interface folder repeats the device's own name: .../1-1/1-1.2 gets
        // .../1-1/1-1.2/1-1.2:1.0.
        const std::string name = fs::path(at).filename().string();
        File("sys/" + at + "/" + name + ":1.0/bInterfaceClass", interfaceClass);
    }

    void Build() {
        const std::string ahci =
            Pci("devices/pci0000:00/0000:00:17.0", "0x8086", "0xa102", "0x010601", "ahci");
        // Six ports but four disks: ports 5 and 6 get only their port_no and stay empty. Port 2
        // becomes ata2/host2/target2:0:0/2:0:0:0 with the name sdb.
        for (int n = 1; n <= 6; ++n) {
            const std::string h = std::to_string(n);
            File("sys/" + ahci + "/ata" + h + "/ata_port/ata" + h + "/port_no", h);
            if (n > 4) continue;
            Disk(ahci + "/ata" + h + "/host" + h + "/target" + h + ":0:0/" + h + ":0:0:0",
                 std::string("sd") + static_cast<char>('a' + n - 1));
        }
        const std::string xhci =
            Pci("devices/pci0000:00/0000:00:14.0", "0x8086", "0xa12f", "0x0c0330", "xhci_hcd");
        UsbDevice(xhci + "/usb1", "09", "09");
        UsbDevice(xhci + "/usb2", "09", "09");
        // Two hubs with four input devices each, 1-1.1 to 1-2.4, nested in their hub's folder.
        // With the four on ports 3 to 6 of the root hub below, that makes twelve.
        for (int hub = 1; hub <= 2; ++hub) {
            const std::string at = xhci + "/usb1/1-" + std::to_string(hub);
            UsbDevice(at, "09", "09");
            for (int port = 1; port <= 4; ++port)
                UsbDevice(at + "/1-" + std::to_string(hub) + "." + std::to_string(port), "00",
                          "03");
        }
        for (int port = 3; port <= 6; ++port)
            UsbDevice(xhci + "/usb1/1-" + std::to_string(port), "00", "03");
        const std::string stick = xhci + "/usb2/2-1";
        UsbDevice(stick, "00", "08");
        // The disk hangs below the interface folder that UsbDevice() has just named, 2-1:1.0. Host
        // 9 keeps clear of the SATA hosts 1 to 4.
        Disk(stick + "/2-1:1.0/host9/target9:0:0/9:0:0:0", "sde");
        // The controller sits below the bridge 1d.0, whose own attributes follow two lines later;
        // File() has already created the bridge's folder by then.
        const std::string nvme = Pci("devices/pci0000:00/0000:00:1d.0/0000:3d:00.0", "0x144d",
                                     "0xa808", "0x010802", "nvme");
        Pci("devices/pci0000:00/0000:00:1d.0", "0x8086", "0xa118", "0x060400", "pcieport");
        File("sys/" + nvme + "/nvme/nvme0/model", "Samsung SSD 970 EVO Plus 500GB");
        const std::string ns = nvme + "/nvme/nvme0/nvme0n1";
        File("sys/" + ns + "/removable", "0");
        // Disk() does not fit here: an NVMe namespace has no SCSI address, and its device link
        // leads to the controller nvme0.
        Link("sys/" + ns + "/device", Sys() + "/" + nvme + "/nvme/nvme0");
        Link("sys/block/nvme0n1", Sys() + "/" + ns);
    }

    std::string root_;
};

// Built on the first call and shared by the benchmarks, then removed at program exit. The callers
// ask for it before their loops, so building it is not timed.
FakeDesktop& Desktop() {
    static FakeDesktop desktop;
    return desktop;
}

void BM_ReadTreeOfAFakeDesktop(benchmark::State& state) {
    const std::string sys = Desktop().Sys();
    for (auto _ : state) benchmark::DoNotOptimize(ReadSysfsDeviceTree(sys).snapshot->nodes.size());
}
BENCHMARK(BM_ReadTreeOfAFakeDesktop)->Unit(benchmark::kMillisecond);

void BM_ResolveADiskInterfacePath(benchmark::State& state) {
    const std::string sys = Desktop().Sys();
    // This untimed read only supplies a valid interface path, the first in diskPaths. The timed
    // call receives the sysfs root and the path, not this tree.
    const SysfsDeviceTree tree = ReadSysfsDeviceTree(sys);
    const std::string path = tree.diskPaths.begin()->first;
    for (auto _ : state) benchmark::DoNotOptimize(ResolveInterfacePath(sys, path).disk);
}
BENCHMARK(BM_ResolveADiskInterfacePath)->Unit(benchmark::kMillisecond);

// A drive command by interface path: looked up in what the last tree read showed, the node
// opened and checked, closed.
void BM_OpenADiskByItsInterfacePath(benchmark::State& state) {
    platform::linuxhost::HostPaths paths;
    paths.sysRoot = Desktop().Sys();
    paths.devRoot = Desktop().Dev();
    // InstallBackend returns the backend it replaces. It is put back after the loop, so that the
    // fake desktop does not stay installed for whatever runs next.
    const auto previous = platform::InstallBackend(MakeLinuxBackendAt(paths));
    const std::string path = ReadSysfsDeviceTree(paths.sysRoot).diskPaths.begin()->first;
    for (auto _ : state) {
        const platform::HANDLE handle =
            platform::CreateFile(path, platform::GENERIC_READ, platform::FILE_SHARE_READ);
        if (handle == platform::INVALID_HANDLE_VALUE) state.SkipWithError("the path did not open");
        platform::CloseHandle(handle);
    }
    platform::InstallBackend(previous);
}
BENCHMARK(BM_OpenADiskByItsInterfacePath)->Unit(benchmark::kMillisecond);

// Looks a disk up by its kernel name, here the one on the second SATA port, without needing a tree
// read first.
void BM_ReadTheFactsOfOneDisk(benchmark::State& state) {
    const std::string sys = Desktop().Sys();
    for (auto _ : state) benchmark::DoNotOptimize(ReadLinuxDiskFacts(sys, "sdb").busType);
}
BENCHMARK(BM_ReadTheFactsOfOneDisk)->Unit(benchmark::kMicrosecond);

// The result depends on the hardware of the host, so it compares with the fake desktop only on the
// same machine.
void BM_ReadTreeOfThisMachine(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadSysfsDeviceTree("/sys").snapshot->nodes.size());
}
BENCHMARK(BM_ReadTreeOfThisMachine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
