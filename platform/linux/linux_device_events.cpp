/*
 * Turns two kernel sources, uevent messages and the mount table, into disk and volume events for
 * one listener. Start stores the listener, records the volumes mounted at that moment and opens
 * the sources; the caller then waits on what Descriptors gives and passes a ready descriptor to
 * Dispatch. Kernel messages are drained, parsed and folded into one disk change, while a mount
 * table signal leads to a fresh read that is compared with mountedVolumes_. Both paths end in
 * Tell, which runs the listener inside the call.
 */
#include "platform/linux/linux_device_events.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/device_names.h"
#include "platform/small_file.h"

namespace platform::linuxhost {

namespace {

// The kernel's multicast group of device events (udev's own re-broadcast is group 2).
constexpr unsigned kKernelEventGroup = 1;
constexpr std::size_t kLargestKernelMessage = 8192;
// Far above the mount table of any machine, containers with thousands of mounts included.
constexpr std::size_t kMaxMountTableBytes = 16 * 1024 * 1024;

// Files under /proc report no size: the reader reads to the end.
std::optional<std::string> ReadMountTable(const std::string& path) {
    SmallFile file = ReadSmallFile(path, kMaxMountTableBytes);
    // A failed read stays distinct from an empty table, which would look as if every volume had
    // gone.
    if (file.problem != SmallFile::Problem::None) return std::nullopt;
    return std::move(file.text);
}

// The fields are views into `message`, which must outlive them. There is at least one field, even
// for an empty message, so front() is valid on the result. A closing zero gives a last empty
// field: "a@b\0K=V\0" splits into "a@b", "K=V" and "".
std::vector<std::string_view> SplitAtZeros(std::string_view message) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0; start <= message.size();) {
        const std::size_t end = std::min(message.find('\0', start), message.size());
        fields.push_back(message.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

std::string Property(const KernelDeviceEvent& event, const std::string& key,
                     const std::string& otherwise = {}) {
    const auto found = event.properties.find(key);
    // A key that is present with an empty value wins over `otherwise`.
    return found == event.properties.end() ? otherwise : found->second;
}

}  // namespace

std::optional<KernelDeviceEvent> ParseKernelDeviceEvent(std::string_view message) {
    const std::vector<std::string_view> fields = SplitAtZeros(message);
    const std::string_view header = fields.front();
    const std::size_t at = header.find('@');
    // Both sides of the '@' must have text, so "add@" and "@/devices/x" are refused.
    if (at == std::string_view::npos || at == 0 || at + 1 >= header.size()) return std::nullopt;

    KernelDeviceEvent event;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const std::size_t equals = fields[i].find('=');
        // Skips the empty field after the last zero byte, and fields without a key.
        if (equals == std::string_view::npos || equals == 0) continue;
        // Splits at the first '=', so a value may hold more of them; a repeated key keeps its last
        // value.
        event.properties.insert_or_assign(std::string(fields[i].substr(0, equals)),
                                          std::string(fields[i].substr(equals + 1)));
    }
    // The fields, when present, are the kernel's own word for what the header says.
    event.action = Property(event, "ACTION", std::string(header.substr(0, at)));
    // For "add@/devices/x" `at` is 3, which gives the fallbacks "add" and "/devices/x".
    event.devicePath = Property(event, "DEVPATH", std::string(header.substr(at + 1)));
    event.subsystem = Property(event, "SUBSYSTEM");
    event.deviceType = Property(event, "DEVTYPE");
    return event;
}

std::optional<DeviceEvent> DiskEventOf(const KernelDeviceEvent& event) {
    const bool added = event.action == "add";
    const bool removed = event.action == "remove";
    // One USB device also raises events for its interfaces; the device type keeps those out.
    const bool device = event.subsystem == "block" ||
                        (event.subsystem == "usb" && event.deviceType == "usb_device");
    if (device && added) return DeviceEvent::DiskArrived;
    if (device && removed) return DeviceEvent::DiskRemoved;
    // Block devices send "change" for other reasons too, so the media property must be there as
    // well.
    if (event.subsystem == "block" && event.action == "change" &&
        Property(event, "DISK_MEDIA_CHANGE") == "1")
        return DeviceEvent::DiskArrived;
    return std::nullopt;
}

std::vector<std::string> LetteredVolumesOf(std::string_view mountinfo) {
    std::vector<std::string> volumes;
    for (const VolumeLetter& volume : AssignDriveLetters(mountinfo))
        volumes.push_back(volume.source + " " + volume.majorMinor + " " + volume.mountPoint);
    return volumes;
}

LinuxDeviceEventSource::LinuxDeviceEventSource(DeviceEventPlaces places)
    : places_(std::move(places)) {}

LinuxDeviceEventSource::~LinuxDeviceEventSource() {
    if (mountFd_ >= 0) ::close(mountFd_);
    if (kernelFd_ >= 0) ::close(kernelFd_);
}

bool LinuxDeviceEventSource::Start(Listener listener) {
    listener_ = std::move(listener);
    // Both sources are tried before the result is formed, so a failure of one does not stop the
    // other.
    const bool mounts = StartMountTable();
    const bool kernel = places_.kernelEvents && StartKernelEvents();
    return mounts || kernel;
}

std::vector<WatchedDescriptor> LinuxDeviceEventSource::Descriptors() const {
    std::vector<WatchedDescriptor> descriptors;
    // True goes with the mount table alone, whose change shows as POLLPRI and not as new data to
    // read.
    if (mountFd_ >= 0) descriptors.push_back({mountFd_, true});
    if (mountWatch_) descriptors.push_back({mountWatch_->Descriptor(), false});
    if (kernelFd_ >= 0) descriptors.push_back({kernelFd_, false});
    return descriptors;
}

void LinuxDeviceEventSource::Dispatch(int fd) {
    if (fd == kernelFd_) {
        TakeKernelMessages(ReadKernelMessages());
    } else if (fd == mountFd_) {
        CheckMountTable();
    } else if (mountWatch_ && fd == mountWatch_->Descriptor() && mountWatch_->TakeChanges()) {
        CheckMountTable();
    }
}

void LinuxDeviceEventSource::Tell(const std::vector<DeviceEvent>& events) {
    if (!listener_) return;
    for (const DeviceEvent event : events) listener_(event);
}

// ---- Mount table

bool LinuxDeviceEventSource::StartMountTable() {
    const std::optional<std::string> text = ReadMountTable(places_.mountTable);
    if (!text) return false;
    // The starting list for later comparisons: volumes already mounted are not told as arrivals.
    mountedVolumes_ = LetteredVolumesOf(*text);
    if (places_.mountTable.starts_with("/proc/")) {
        // The kernel marks the mount table urgent (POLLPRI) when a mount comes or goes.
        mountFd_ = ::open(places_.mountTable.c_str(), O_RDONLY | O_CLOEXEC);
        return mountFd_ >= 0;
    }
    mountWatch_ = std::make_unique<FileWatch>(places_.mountTable);
    if (mountWatch_->Start()) return true;
    // Dropped so that Descriptors and Dispatch do not use a watch that failed to start.
    mountWatch_.reset();
    return false;
}

void LinuxDeviceEventSource::CheckMountTable() {
    // Read anew by path; mountFd_ serves just for waiting.
    const std::optional<std::string> text = ReadMountTable(places_.mountTable);
    // The old list stays, so the next good read still finds what changed meanwhile.
    if (!text) return;
    std::vector<std::string> now = LetteredVolumesOf(*text);
    const IdentityChange volumes = CompareIdentities(mountedVolumes_, now);
    // Replaced before the listener runs, so a check made from within it compares with the new
    // state.
    mountedVolumes_ = std::move(now);
    Tell(EventsInOrder({}, volumes));
}

// ---- Kernel device events

bool LinuxDeviceEventSource::StartKernelEvents() {
    // Non-blocking is required: ReadKernelMessages reads until the socket has nothing left, and
    // would otherwise hang there.
    kernelFd_ =
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (kernelFd_ < 0) return false;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelEventGroup;
    if (::bind(kernelFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(kernelFd_);
        // Keeps the closed number out of Descriptors and away from a second close in the
        // destructor.
        kernelFd_ = -1;
        return false;
    }
    return true;
}

std::vector<std::string> LinuxDeviceEventSource::ReadKernelMessages() {
    std::vector<std::string> messages;
    for (;;) {
        char buffer[kLargestKernelMessage];
        sockaddr_nl sender{};
        iovec part{buffer, sizeof buffer};
        // Set up again for each message, because recvmsg overwrites the name length and the flags.
        msghdr header{};
        header.msg_name = &sender;
        header.msg_namelen = sizeof sender;
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(kernelFd_, &header, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            break;  // EAGAIN: all read; ENOBUFS: some were lost, the next ones still come
        }
        // Only the kernel itself speaks on this group; anything else is not believed.
        if (sender.nl_pid != 0 || (header.msg_flags & MSG_TRUNC) != 0) continue;
        // The length is given because the message holds zero bytes between its fields.
        messages.emplace_back(buffer, static_cast<std::size_t>(got));
    }
    return messages;
}

// A burst of events (a disk and its partitions) is one change for the program.
void LinuxDeviceEventSource::TakeKernelMessages(const std::vector<std::string>& messages) {
    IdentityChange disks;
    // Adding sda, sda1 and sda2 sets `added` three times but tells one arrival. Messages that do
    // not parse or do not concern a disk change nothing.
    for (const std::string& message : messages) {
        const std::optional<KernelDeviceEvent> event = ParseKernelDeviceEvent(message);
        const std::optional<DeviceEvent> change = event ? DiskEventOf(*event) : std::nullopt;
        if (change == DeviceEvent::DiskArrived) disks.added = true;
        if (change == DeviceEvent::DiskRemoved) disks.removed = true;
    }
    Tell(EventsInOrder(disks, {}));
}

}  // namespace platform::linuxhost
