/*
 * Assembles a machine from its configuration and answers the backend's questions from it. Create
 * builds disks, volumes, device tree and USB topology in that order and gives up on the first
 * failure, so a machine that reaches a caller has all of them. Open sends a name to the part that
 * owns it, and devices and files get a way back to the machine. Time is one atomic nanosecond
 * counter that Advance moves; the local date is derived from it. Disk uses and the date base each
 * have their own mutex.
 */
#include "platform/sim/sim_machine.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <thread>

#include "platform/host_file.h"
#include "platform/name_case.h"
#include "platform/sim/sim_device.h"
#include "platform/sim/sim_entry.h"
#include "platform/sim/sim_usb.h"

namespace platform::sim {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// One wait step never moves the clock by less, so that a wait loop always ends.
constexpr double kShortestIdleSeconds = 1e-6;
// A million seconds is 1e15 nanoseconds, which fits the 64-bit clock; clamping to it also keeps an
// infinite wait from overflowing the conversion in Advance.
constexpr double kLongestStepSeconds = 1e6;

// The N of "\\.\PhysicalDriveN" (any case, as object names are), or -1.
int PhysicalDriveNumber(const std::string& path) {
    static const std::string kPrefix = "\\\\.\\physicaldrive";
    // A path no longer than the prefix has no digits, so the bare prefix is refused here and never
    // read as drive 0.
    if (path.size() <= kPrefix.size() || Lower(path.substr(0, kPrefix.size())) != kPrefix)
        return -1;
    const std::string digits = path.substr(kPrefix.size());
    // Six digits at most keep the sum below within an int. A lone "0" is accepted, but "01" is
    // not, so each number has one spelling.
    if (digits.size() > 6 || (digits.size() > 1 && digits[0] == '0')) return -1;
    int number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

}  // namespace

std::shared_ptr<SimMachine> SimMachine::Create(const MachineConfig& config, std::string& error) {
    std::shared_ptr<SimMachine> machine(new SimMachine(config));
    for (std::size_t i = 0; i < config.disks.size(); ++i) {
        auto disk = std::make_shared<SimDisk>(config.disks[i]);
        std::string reason;
        if (!disk->Start(reason)) {
            error = config.sourcePath + ": disks[" + std::to_string(i) + "].image: " + reason;
            return nullptr;
        }
        // The index is read before the push_back below and is therefore this disk's own position.
        // emplace leaves an existing key alone, so when two disks share a number the earlier one
        // keeps it.
        machine->diskByNumber_.emplace(disk->Number(), machine->disks_.size());
        if (!config.disks[i].interfacePath.empty())
            machine->diskByInterfacePath_.emplace(Lower(config.disks[i].interfacePath),
                                                  machine->disks_.size());
        machine->disks_.push_back(std::move(disk));
    }
    machine->volumes_ = SimVolumes::Create(config, error);
    if (!machine->volumes_) return nullptr;
    std::string treeError;
    machine->tree_ = SimDeviceTree::Build(config, treeError);
    if (!machine->tree_) {
        error = config.sourcePath + ": " + treeError;
        return nullptr;
    }
    // The topology is built from the finished tree, so this step has to follow the tree's.
    machine->usb_ = BuildSimUsbTopology(config, *machine->tree_, treeError);
    if (!machine->usb_) {
        error = config.sourcePath + ": " + treeError;
        return nullptr;
    }
    machine->reenumerateFails_.store(config.deviceTree.reenumerateFails);
    machine->online_.store(config.online);
    for (const DiskConfig& disk : config.disks)
        if (disk.use) machine->diskUses_[disk.number] = *disk.use;
    // The qualified call gets the host's time from the base class. A plain LocalTime() would reach
    // the override below, which computes from the very base that is being set here.
    machine->SetLocalTime(machine->Backend::LocalTime());
    return machine;
}

// The pointer is borrowed: the machine keeps ownership, so it must not outlive the machine.
SimDisk* SimMachine::Disk(int number) const {
    const auto found = diskByNumber_.find(number);
    return found == diskByNumber_.end() ? nullptr : disks_[found->second].get();
}

// Volume names and USB names are tried first and return whatever their opener says, error
// included. Disks come next, and controllers are tried only for a path that names no disk.
std::unique_ptr<Device> SimMachine::Open(const std::string& path, std::uint32_t access,
                                         std::uint32_t, std::uint32_t& error) {
    if (IsVolumeName(path)) return volumes_->Open(path, error);
    if (IsUsbDeviceName(path)) return OpenUsbDevice(usb_, path, error);
    const std::shared_ptr<SimDisk> found = DiskOfPath(path);
    if (!found) {
        if (auto controller = tree_->OpenController(path)) return controller;
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    // The facts are empty because no command exists yet, so an open fault limited to a command or
    // an LBA range never matches here.
    if (auto failure = found->Faults().Take(FaultType::OpenFails, CommandFacts{})) {
        error = failure->error;
        return nullptr;
    }
    // The device shares ownership of machine and disk, so both outlive the caller's own reference.
    // shared_from_this needs a machine already held by a shared_ptr, which Create ensures.
    return std::make_unique<SimDevice>(shared_from_this(), found, access);
}

std::shared_ptr<SimDisk> SimMachine::DiskOfPath(const std::string& path) const {
    // A name may match in more than one way; the first disk of the file order wins.
    std::size_t first = disks_.size();
    // Keeps the lowest position seen. The starting value, disks_.size(), stands for no match, as
    // the final return checks.
    const auto consider = [&](const std::map<int, std::size_t>::const_iterator found) {
        if (found != diskByNumber_.end()) first = std::min(first, found->second);
    };
    if (const int number = PhysicalDriveNumber(path); number >= 0)
        consider(diskByNumber_.find(number));
    if (const int byTree = tree_->DiskNumberOfPath(path); byTree >= 0)  // its node's path
        consider(diskByNumber_.find(byTree));
    if (const auto found = diskByInterfacePath_.find(Lower(path));
        found != diskByInterfacePath_.end())
        first = std::min(first, found->second);
    return first < disks_.size() ? disks_[first] : nullptr;
}

std::int64_t SimMachine::Counter() {
    return NowNanoseconds();
}

std::int64_t SimMachine::Frequency() {
    return kNanosecondsPerSecond;
}

void SimMachine::Advance(double seconds) {
    if (!(seconds > 0)) return;  // also refuses NaN
    seconds = std::min(seconds, kLongestStepSeconds);
    // Rounding up makes every positive duration count: 0.3 ns moves the clock by 1, where
    // truncation would leave it still.
    const auto step = static_cast<std::int64_t>(std::ceil(seconds * kNanosecondsPerSecond));
    clock_.fetch_add(step, std::memory_order_acq_rel);
}

void SimMachine::Idle(double remainingSeconds) {
    // NaN needs its own branch: std::max(NaN, x) returns NaN, Advance would ignore it, and a loop
    // waiting on the clock would never end.
    Advance(std::isnan(remainingSeconds) ? kShortestIdleSeconds
                                         : std::max(remainingSeconds, kShortestIdleSeconds));
    // Lets another thread that the wait is waiting for make its move.
    std::this_thread::yield();
}

// Only the name asked for is lowered, so the configuration's keys have to be in lower case to be
// found.
const LibraryConfig* SimMachine::Library(const std::string& name) const {
    auto it = config_.libraries.find(Lower(name));
    return it == config_.libraries.end() ? nullptr : &it->second;
}

// A library the configuration does not mention counts as present, here and in the two queries
// below; an entry is needed only to take something away.
bool SimMachine::LibraryLoads(const std::string& library) {
    const LibraryConfig* config = Library(library);
    return config == nullptr || config->loads;
}

bool SimMachine::LibraryHasModuleHandle(const std::string& library) {
    const LibraryConfig* config = Library(library);
    return config == nullptr || (config->loads && config->moduleHandle);
}

bool SimMachine::LibraryExports(const std::string& library, const std::string& entryPoint) {
    const LibraryConfig* config = Library(library);
    if (config == nullptr) return true;
    if (!config->loads) return false;
    // No export list means every entry point exists, whereas an empty list means none does.
    if (!config->exports) return true;
    // Entry-point names are matched exactly, as the system's loader does.
    return std::find(config->exports->begin(), config->exports->end(), entryPoint) !=
           config->exports->end();
}

bool SimMachine::AddFault(int diskNumber, const FaultSpec& fault) {
    SimDisk* disk = Disk(diskNumber);
    if (disk == nullptr) return false;
    disk->Faults().Add(fault);
    return true;
}

void SimMachine::ClearFaults(int diskNumber) {
    if (SimDisk* disk = Disk(diskNumber)) disk->Faults().Clear();
}

// An unknown disk number gives an empty list, the same answer as a disk that has received nothing.
std::vector<ControlRecord> SimMachine::Records(int diskNumber) const {
    SimDisk* disk = Disk(diskNumber);
    return disk == nullptr ? std::vector<ControlRecord>{} : disk->Records();
}

void SimMachine::ClearRecords(int diskNumber) {
    if (SimDisk* disk = Disk(diskNumber)) disk->ClearRecords();
}

void SimMachine::ClearAllRecords() {
    for (const auto& disk : disks_) disk->ClearRecords();
}

// ---- Volumes and the local date

std::vector<std::string> SimMachine::VolumeRoots() {
    return volumes_->Roots();
}

std::uint32_t SimMachine::VolumeDriveType(const std::string& root) {
    return volumes_->DriveType(root);
}

bool SimMachine::VolumeFreeSpace(const std::string& root, VolumeSpace& space,
                                 std::uint32_t& error) {
    return volumes_->FreeSpace(root, space, error);
}

std::string SimMachine::VolumeFolder(const std::string& root) {
    return volumes_->Folder(root);
}

// The calendar arithmetic runs in UTC so that no daylight-saving change shifts the date.
void SimMachine::SetLocalTime(const SYSTEMTIME& time) {
    std::tm civil{};
    civil.tm_year = time.wYear - 1900;
    civil.tm_mon = time.wMonth - 1;
    civil.tm_mday = time.wDay;
    civil.tm_hour = time.wHour;
    civil.tm_min = time.wMinute;
    civil.tm_sec = time.wSecond;
    const std::int64_t seconds = ::timegm(&civil);
    // Date and clock reading are stored under one lock, so LocalTime never pairs a new date with
    // an old clock base.
    std::lock_guard lock(timeMutex_);
    timeBaseMilliseconds_ = seconds * 1000 + time.wMilliseconds;
    timeBaseClock_ = NowNanoseconds();
}

SYSTEMTIME SimMachine::LocalTime() {
    std::int64_t milliseconds;
    {
        std::lock_guard lock(timeMutex_);
        // With a base of 5000 ms and a clock moved on by 2,500,000,000 ns this gives 7500 ms,
        // which is split below into 7 seconds and 500 milliseconds.
        milliseconds = timeBaseMilliseconds_ + (NowNanoseconds() - timeBaseClock_) / 1'000'000;
    }
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm civil{};
    ::gmtime_r(&seconds, &civil);
    SYSTEMTIME time;
    time.wYear = static_cast<std::uint16_t>(civil.tm_year + 1900);
    time.wMonth = static_cast<std::uint16_t>(civil.tm_mon + 1);
    // The weekday comes from the calendar conversion; the one passed to SetLocalTime is ignored.
    time.wDayOfWeek = static_cast<std::uint16_t>(civil.tm_wday);
    time.wDay = static_cast<std::uint16_t>(civil.tm_mday);
    time.wHour = static_cast<std::uint16_t>(civil.tm_hour);
    time.wMinute = static_cast<std::uint16_t>(civil.tm_min);
    time.wSecond = static_cast<std::uint16_t>(civil.tm_sec);
    time.wMilliseconds = static_cast<std::uint16_t>(milliseconds % 1000);
    return time;
}

// ---- Device tree

std::shared_ptr<const DeviceTreeSnapshot> SimMachine::DeviceTree() {
    return tree_->Snapshot();
}

bool SimMachine::Reenumerate() {
    // Counted before the outcome is decided, so failed attempts show in the count too.
    reenumerations_.fetch_add(1);
    return !reenumerateFails_.load();
}

// ---- The network

bool SimMachine::NetworkConnected() {
    connectedStateQueries_.fetch_add(1);
    return online_.load();
}

// ---- Disks in use

DiskUse SimMachine::DiskInUse(const std::string& devicePath) {
    const std::shared_ptr<SimDisk> disk = DiskOfPath(devicePath);
    return disk ? UseOfDisk(disk->Number()) : DiskUse::Unknown;
}

// An explicit entry wins over the volumes, even one that says Free. The lock covers just the map,
// since CarriesVolume reads only the configuration.
DiskUse SimMachine::UseOfDisk(int diskNumber) const {
    {
        std::lock_guard lock(useMutex_);
        if (auto it = diskUses_.find(diskNumber); it != diskUses_.end()) return it->second;
    }
    return CarriesVolume(diskNumber) ? DiskUse::Mounted : DiskUse::Free;
}

// Drive letters are mounted volumes, on every system.
bool SimMachine::CarriesVolume(int diskNumber) const {
    for (const VolumeConfig& volume : config_.volumes)
        if (volume.disk == diskNumber) return true;
    return false;
}

// The volume is checked separately because a use explicitly set to Free would otherwise hide it
// and let raw writes through.
bool SimMachine::RefusesRawWrites(int diskNumber) const {
    return CarriesVolume(diskNumber) || UseOfDisk(diskNumber) != DiskUse::Free;
}

std::unique_ptr<Device> SimMachine::OpenFile(const std::string& hostPath, std::uint32_t access,
                                             std::uint32_t disposition, std::uint32_t flags,
                                             std::uint32_t& error) {
    HostFileOptions options;
    options.sectorChecks = (flags & FILE_FLAG_NO_BUFFERING) != 0;
    options.ownFile = options.keepRecord = (flags & FILE_FLAG_OWN_FILE) != 0;
    // The callback holds the machine weakly, so an open file does not keep it alive. Once the
    // machine is gone, the file's time charges are dropped.
    std::weak_ptr<SimMachine> machine = weak_from_this();
    return AsVolumeFile(OpenHostFile(hostPath, access, disposition, options, error), hostPath,
                        fileFaults_, [machine](double seconds) {
                            if (auto alive = machine.lock()) alive->Advance(seconds);
                        });
}

// Passing none erases the entry instead of storing Free, because a stored Free would override a
// mounted volume in UseOfDisk.
void SimMachine::SetDiskUse(int diskNumber, std::optional<DiskUse> use) {
    std::lock_guard lock(useMutex_);
    if (use)
        diskUses_[diskNumber] = *use;
    else
        diskUses_.erase(diskNumber);
}

// The conversion needs the full class, which sim_entry.h only forward-declares; the result shares
// ownership with the argument.
std::shared_ptr<Backend> AsBackend(const std::shared_ptr<SimMachine>& machine) {
    return machine;
}

}  // namespace platform::sim
