// Device events of this machine. The kernel's device events (a NETLINK_KOBJECT_UEVENT socket)
// tell the disks that come and go; the mount table (/proc/self/mountinfo, which marks each change
// as urgent) tells the volumes. The rules are apart from the sources, so that tests feed them
// texts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_events.h"
#include "platform/file_watch.h"

namespace platform::linuxhost {

// One kernel device event as a uevent message carries it: "ACTION@DEVPATH", then KEY=VALUE
// fields, each ended by a zero byte.
struct KernelDeviceEvent {
    std::string action;
    std::string devicePath;
    std::string subsystem;
    std::string deviceType;
    std::map<std::string, std::string> properties;
};

// Empty for anything that is not a kernel uevent message (udev's own messages included).
std::optional<KernelDeviceEvent> ParseKernelDeviceEvent(std::string_view message);

// What an event means for the drive list: a block device (disk or partition) or a USB device
// added or removed; new media in a disk counts as a disk that arrives. Every other event is none.
std::optional<DeviceEvent> DiskEventOf(const KernelDeviceEvent& event);

// The lettered volumes of a mount table text, each as one identity text (device, its numbers,
// mount point), in letter order: a volume that goes does not change the others whose letters
// move, and a remount elsewhere is one volume leaving and another arriving.
std::vector<std::string> LetteredVolumesOf(std::string_view mountinfo);

struct DeviceEventPlaces {
    // A mount table under /proc/ is watched for its urgent mark, any other file (tests) for
    // changes of the file.
    std::string mountTable = "/proc/self/mountinfo";
    bool kernelEvents = true;
};

class LinuxDeviceEventSource final : public DeviceEventSource {
  public:
    explicit LinuxDeviceEventSource(DeviceEventPlaces places = {});
    ~LinuxDeviceEventSource() override;

    bool Start(Listener listener) override;
    std::vector<WatchedDescriptor> Descriptors() const override;
    void Dispatch(int fd) override;

    // What a burst of kernel messages does: one DiskRemoved and one DiskArrived at the most.
    void TakeKernelMessages(const std::vector<std::string>& messages);
    // What a change of the mount table does: the volumes before and now compared.
    void CheckMountTable();

  private:
    bool StartMountTable();
    bool StartKernelEvents();
    std::vector<std::string> ReadKernelMessages();
    void Tell(const std::vector<DeviceEvent>& events);

    DeviceEventPlaces places_;
    Listener listener_;
    std::vector<std::string> mountedVolumes_;
    int mountFd_ = -1;  // the mount table under /proc/, for its urgent mark
    std::unique_ptr<FileWatch> mountWatch_;
    int kernelFd_ = -1;
};

}  // namespace platform::linuxhost
