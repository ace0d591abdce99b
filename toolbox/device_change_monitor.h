// Device changes as the window needs them: a volume that arrives or goes (the window rescans its
// drives) kept apart from every other change of the device nodes (the window's debounce).
//
// Real machine: the mount table (/proc/self/mountinfo, which signals a change as an urgent
// condition on poll) gives the volumes, the kernel's device events (a NETLINK_KOBJECT_UEVENT
// socket) give the device nodes. Simulated machine: a change of the machine file re-loads the
// machine, installs it as the platform's backend and then tells what changed: volumes that
// appear or vanish from its `volumes` list give volumeArrived / volumeRemoved, a change of the
// device nodes (disks or controllers added, removed or changed in identity) deviceNodesChanged.
#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QMap>
#include <QObject>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "platform/backend.h"

namespace platform::sim {
class SimMachine;
}

namespace toolbox {

// ---- The rules, apart from the sources, so that tests feed them texts.

// One kernel device event as a uevent message carries it: "ACTION@DEVPATH", then KEY=VALUE
// fields, each ended by a zero byte.
struct KernelDeviceEvent {
    QString action;
    QString devicePath;
    QString subsystem;
    QString deviceType;
    QMap<QString, QString> properties;
};

// Empty for anything that is not a kernel uevent message (udev's own messages included).
std::optional<KernelDeviceEvent> ParseKernelDeviceEvent(const QByteArray& message);

// Whether an event changes the device nodes that the drive list is made from: a block device
// (disk or partition) or a USB device added or removed, or new media in a disk.
bool IsDeviceNodeChange(const KernelDeviceEvent& event);

// The lettered volumes of a mount table text, each as one identity text (device, its numbers,
// mount point), in letter order.
QStringList LetteredVolumesOf(const QByteArray& mountinfo);

// The volumes and device nodes of a simulated machine, each as one identity text.
struct MachineDevices {
    QStringList volumes;
    QStringList deviceNodes;
};
MachineDevices DevicesOf(platform::sim::SimMachine& machine);

// What changed between two lists of identity texts.
struct ListChange {
    bool added = false;
    bool removed = false;
};
ListChange CompareLists(const QStringList& before, const QStringList& after);

// ---- The monitor

struct DeviceChangeSources {
    // Not empty: the simulated machine of this file; nothing of the real machine is watched.
    QString machineFile;
    QString mountTable = QStringLiteral("/proc/self/mountinfo");
    bool kernelEvents = true;

    // TARVOLIN_MACHINE chooses the simulated machine, as the platform layer does.
    static DeviceChangeSources FromEnvironment(const QProcessEnvironment& environment);
};

class DeviceChangeMonitor : public QObject {
    Q_OBJECT

  public:
    using BackendInstaller = std::function<void(std::shared_ptr<platform::Backend>)>;

    explicit DeviceChangeMonitor(DeviceChangeSources sources = DeviceChangeSources::FromEnvironment(
                                     QProcessEnvironment::systemEnvironment()),
                                 QObject* parent = nullptr);
    ~DeviceChangeMonitor() override;

    // Where a re-loaded machine goes; platform::InstallBackend unless a test says otherwise.
    void SetBackendInstaller(BackendInstaller installer);

    // Takes the current state as the starting point and watches the sources. False when no
    // source can be watched (the program then works without device changes).
    bool Start();
    void Stop();

    // What a notification of each source does; public so that tests can drive them directly.
    void CheckMountTable();
    void ReloadMachine();
    void HandleKernelMessage(const QByteArray& message);

  signals:
    void volumeArrived();
    void volumeRemoved();
    void deviceNodesChanged();
    // The changed machine file cannot be loaded; the machine stays as it was.
    void machineReloadFailed(const QString& message);

  private:
    bool StartMachineWatch();
    bool StartMountTableWatch();
    bool StartKernelEvents();
    void WatchMachineFile();
    void ReadKernelMessages();
    static QByteArray ReadFile(const QString& path, bool* ok);

    DeviceChangeSources sources;
    BackendInstaller installer;

    // Simulated machine
    std::unique_ptr<QFileSystemWatcher> machineWatcher;
    QTimer machineSettle;
    QByteArray machineText;
    std::optional<MachineDevices> machineDevices;

    // Real machine
    std::unique_ptr<QFileSystemWatcher> mountWatcher;
    std::unique_ptr<QSocketNotifier> mountNotifier;
    int mountFd = -1;
    QStringList mountedVolumes;
    std::unique_ptr<QSocketNotifier> kernelNotifier;
    int kernelFd = -1;
};

}  // namespace toolbox
