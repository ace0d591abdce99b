/*
 * Turns low-level notices about devices into a few Qt signals. Start chooses either the machine
 * file or the real machine's sources, and from then on a file watcher or socket notifier wakes a
 * handler, which needs a running event loop. The handlers for the mount table and the machine file
 * read the whole text again, build lists of identity texts, compare them with the lists kept from
 * last time and signal the difference. Kernel messages are judged one by one and leave no stored
 * state. The free functions do the parsing and comparing without touching the monitor.
 */
#include "toolbox/device_change_monitor.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/linux/device_names.h"
#include "platform/platform.h"
#include "platform/sim/sim_entry.h"
#include "platform/sim/sim_machine.h"

namespace toolbox {
namespace {

// A file being saved is often written in several steps; wait for it to settle before loading.
constexpr int kMachineSettleMs = 150;
// The kernel's multicast group of device events (udev's own re-broadcast is group 2).
constexpr unsigned kKernelEventGroup = 1;
// A longer message arrives cut off, and ReadKernelMessages then drops it.
constexpr std::size_t kLargestKernelMessage = 8192;

}  // namespace

// The message is cut at its zero bytes: "add@/devices/a", "SUBSYSTEM=block" and an empty last
// piece after the final zero. The first piece is the header, the others are fields.
std::optional<KernelDeviceEvent> ParseKernelDeviceEvent(const QByteArray& message) {
    const QList<QByteArray> fields = message.split('\0');
    if (fields.isEmpty()) return std::nullopt;
    const QByteArray& header = fields.first();
    const qsizetype at = header.indexOf('@');
    // Refuses a header without '@' (-1), without an action (0) or without a path: in "add@" the
    // sign is at 3 and the size is 4.
    if (at <= 0 || at + 1 >= header.size()) return std::nullopt;

    KernelDeviceEvent event;
    event.action = QString::fromLatin1(header.left(at));
    event.devicePath = QString::fromUtf8(header.mid(at + 1));
    for (qsizetype i = 1; i < fields.size(); ++i) {
        const QByteArray& field = fields[i];
        const qsizetype equals = field.indexOf('=');
        // Skips pieces without '=' or with an empty key, and so the empty one after the last zero
        // byte too.
        if (equals <= 0) continue;
        event.properties.insert(QString::fromLatin1(field.left(equals)),
                                QString::fromUtf8(field.mid(equals + 1)));
    }
    // The fields, when present, are the kernel's own word for what the header says.
    event.action = event.properties.value(QStringLiteral("ACTION"), event.action);
    event.devicePath = event.properties.value(QStringLiteral("DEVPATH"), event.devicePath);
    // A missing field gives an empty text here, which IsDeviceNodeChange matches with nothing.
    event.subsystem = event.properties.value(QStringLiteral("SUBSYSTEM"));
    event.deviceType = event.properties.value(QStringLiteral("DEVTYPE"));
    return event;
}

bool IsDeviceNodeChange(const KernelDeviceEvent& event) {
    const bool addedOrRemoved = event.action == u"add" || event.action == u"remove";
    if (event.subsystem == u"block") {
        if (addedOrRemoved) return true;
        // A block device can report "change" for many reasons; only one marked as a media change
        // counts.
        return event.action == u"change" &&
               event.properties.value(QStringLiteral("DISK_MEDIA_CHANGE")) == u"1";
    }
    // Plugging in one USB device also brings events for its interfaces; the device type leaves
    // those out.
    if (event.subsystem == u"usb") return addedOrRemoved && event.deviceType == u"usb_device";
    return false;
}

QStringList LetteredVolumesOf(const QByteArray& mountinfo) {
    QStringList volumes;
    // Only a view into mountinfo, which stays alive for the whole loop.
    const std::string_view text(mountinfo.constData(), static_cast<std::size_t>(mountinfo.size()));
    for (const platform::linuxhost::VolumeLetter& volume :
         platform::linuxhost::AssignDriveLetters(text)) {
        // The letter is not part of the text, so a volume that merely gets another letter is no
        // change. Another device at the same mount point counts as one volume gone and one come.
        volumes << QString::fromStdString(volume.source + " " + volume.majorMinor + " " +
                                          volume.mountPoint);
    }
    return volumes;
}

MachineDevices DevicesOf(platform::sim::SimMachine& machine) {
    MachineDevices devices;
    for (const platform::sim::VolumeConfig& volume : machine.Config().volumes) {
        // Every setting here is part of the identity: giving a volume another folder reads as a
        // removal and an arrival. A volume without a disk is written as disk -1.
        devices.volumes << QStringLiteral("%1: disk %2 type %3 folder %4")
                               .arg(QChar(volume.letter))
                               .arg(volume.disk ? *volume.disk : -1)
                               .arg(volume.driveType)
                               .arg(QString::fromStdString(volume.folder));
    }
    // The tree may be absent, which leaves the node list empty. The pointer held here keeps the
    // snapshot alive during the loop.
    if (std::shared_ptr<const platform::DeviceTreeSnapshot> tree = machine.DeviceTree()) {
        for (const platform::DeviceNodeFacts& node : tree->nodes) {
            devices.deviceNodes << QString::fromStdString(node.instanceId);
        }
    }
    devices.deviceNodes.sort();
    return devices;
}

// Works on sets, so neither order nor duplicates matter. From A, B to B, C both flags are true;
// from A, B to B, A both stay false.
ListChange CompareLists(const QStringList& before, const QStringList& after) {
    const QSet<QString> old(before.begin(), before.end());
    const QSet<QString> now(after.begin(), after.end());
    ListChange change;
    // subtract changes the set it is called on, so a copy is used and the original stays whole for
    // the next line.
    change.added = !QSet<QString>(now).subtract(old).isEmpty();
    change.removed = !QSet<QString>(old).subtract(now).isEmpty();
    return change;
}

DeviceChangeSources DeviceChangeSources::FromEnvironment(const QProcessEnvironment& environment) {
    DeviceChangeSources sources;
    const QString machine = environment.value(QStringLiteral("TARVOLIN_MACHINE"));
    // Made absolute so that a later change of the working directory cannot point it at another
    // file. An empty variable counts as unset and leaves the real machine chosen.
    if (!machine.isEmpty()) sources.machineFile = QFileInfo(machine).absoluteFilePath();
    return sources;
}

DeviceChangeMonitor::DeviceChangeMonitor(DeviceChangeSources sources, QObject* parent)
    : QObject(parent), sources(std::move(sources)) {
    installer = [](std::shared_ptr<platform::Backend> backend) {
        platform::InstallBackend(std::move(backend));
    };
    // Each notice starts the timer anew, so only the last one counts: writes at 0, 50 and 100 ms
    // give one reload at about 250 ms.
    machineSettle.setSingleShot(true);
    machineSettle.setInterval(kMachineSettleMs);
    connect(&machineSettle, &QTimer::timeout, this, &DeviceChangeMonitor::ReloadMachine);
}

DeviceChangeMonitor::~DeviceChangeMonitor() {
    // The descriptors are plain numbers that nothing else would close.
    Stop();
}

void DeviceChangeMonitor::SetBackendInstaller(BackendInstaller newInstaller) {
    installer = std::move(newInstaller);
}

bool DeviceChangeMonitor::Start() {
    // Lets Start be called again without leaving earlier descriptors open.
    Stop();
    if (!sources.machineFile.isEmpty()) return StartMachineWatch();
    // Both sources are tried before the results are joined, so success of the first does not skip
    // the second; one of them is enough.
    const bool mounts = StartMountTableWatch();
    const bool kernel = sources.kernelEvents && StartKernelEvents();
    return mounts || kernel;
}

void DeviceChangeMonitor::Stop() {
    machineSettle.stop();
    machineWatcher.reset();
    mountWatcher.reset();
    // The notifiers go before their descriptors are closed; otherwise they would still watch a
    // number the system may hand out again.
    mountNotifier.reset();
    kernelNotifier.reset();
    if (mountFd >= 0) ::close(mountFd);
    if (kernelFd >= 0) ::close(kernelFd);
    // With -1 a repeated Stop closes nothing twice.
    mountFd = -1;
    kernelFd = -1;
}

QByteArray DeviceChangeMonitor::ReadFile(const QString& path, bool* ok) {
    QFile file(path);
    // Files under /proc report no size: read until the end, not by size.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *ok = false;
        return QByteArray();
    }
    QByteArray text;
    char buffer[16384];
    for (;;) {
        const qint64 got = file.read(buffer, sizeof buffer);
        // A read error throws away what was read so far: half a mount table would look like
        // volumes that had gone.
        if (got < 0) {
            *ok = false;
            return QByteArray();
        }
        if (got == 0) break;
        text.append(buffer, got);
    }
    *ok = true;
    return text;
}

// ---- Simulated machine

bool DeviceChangeMonitor::StartMachineWatch() {
    const platform::sim::MachineFileText file =
        platform::sim::ReadMachineFile(sources.machineFile.toStdString());
    const bool ok = file.error.empty();
    machineText = QByteArray::fromStdString(file.text);
    // Stays unset when no machine can be loaded; ReloadMachine then compares with empty lists and
    // the first good file reports its volumes as arrived.
    machineDevices.reset();
    // The machine in use is the starting point; the file's own when another backend is active.
    if (auto* active = dynamic_cast<platform::sim::SimMachine*>(&platform::ActiveBackend())) {
        machineDevices = DevicesOf(*active);
    } else if (ok) {
        // This machine is loaded only to list its devices and is not installed.
        platform::sim::MachineLoad load = platform::sim::LoadMachineFromText(
            machineText.toStdString(), sources.machineFile.toStdString());
        if (load.machine) machineDevices = DevicesOf(*load.machine);
    }
    machineWatcher = std::make_unique<QFileSystemWatcher>();
    connect(machineWatcher.get(), &QFileSystemWatcher::fileChanged, this,
            [this] { machineSettle.start(); });
    connect(machineWatcher.get(), &QFileSystemWatcher::directoryChanged, this,
            [this] { machineSettle.start(); });
    WatchMachineFile();
    // The folder's watch alone is enough, so a machine file that does not exist yet can be waited
    // for.
    return !machineWatcher->files().isEmpty() || !machineWatcher->directories().isEmpty();
}

void DeviceChangeMonitor::WatchMachineFile() {
    if (!machineWatcher) return;
    // Editors often save by replacing the file, which ends the watch of the file itself; the
    // folder's watch sees the new one arrive.
    const QString folder = QFileInfo(sources.machineFile).absolutePath();
    // Called again before each reload, so only paths that are not watched yet are added.
    if (!machineWatcher->directories().contains(folder)) machineWatcher->addPath(folder);
    if (!machineWatcher->files().contains(sources.machineFile) &&
        QFileInfo::exists(sources.machineFile)) {
        machineWatcher->addPath(sources.machineFile);
    }
}

void DeviceChangeMonitor::ReloadMachine() {
    if (sources.machineFile.isEmpty()) return;
    // The watch is renewed before the file is read, so that a save just after the reading still
    // gives a notice.
    WatchMachineFile();
    const platform::sim::MachineFileText file =
        platform::sim::ReadMachineFile(sources.machineFile.toStdString());
    // A missing file is a save in progress; an unchanged one a touch of the folder.
    if (file.missing) return;
    if (!file.error.empty()) {
        emit machineReloadFailed(QString::fromStdString(file.error));
        return;
    }
    const QByteArray text = QByteArray::fromStdString(file.text);
    if (text == machineText) return;
    // Stored before loading, so a text that cannot be loaded is reported once and not again at
    // each touch of the folder.
    machineText = text;

    platform::sim::MachineLoad load =
        platform::sim::LoadMachineFromText(text.toStdString(), sources.machineFile.toStdString());
    if (!load.machine) {
        emit machineReloadFailed(QString::fromStdString(load.error));
        return;
    }
    const MachineDevices now = DevicesOf(*load.machine);
    const MachineDevices before = machineDevices.value_or(MachineDevices{});
    machineDevices = now;
    // Installed before any signal is sent, so that a slot which rescans at once finds the new
    // machine.
    installer(platform::sim::AsBackend(load.machine));

    // Volumes leave before their disk goes; a disk comes before its volumes.
    const ListChange volumes = CompareLists(before.volumes, now.volumes);
    // Replacing a disk together with its volume gives volumeRemoved, deviceNodesChanged and
    // volumeArrived, in that order.
    const ListChange nodes = CompareLists(before.deviceNodes, now.deviceNodes);
    if (volumes.removed) emit volumeRemoved();
    if (nodes.added || nodes.removed) emit deviceNodesChanged();
    if (volumes.added) emit volumeArrived();
}

// ---- Mount table

bool DeviceChangeMonitor::StartMountTableWatch() {
    bool ok = false;
    // This first list is the baseline for CheckMountTable, so volumes mounted already are not
    // announced.
    mountedVolumes = LetteredVolumesOf(ReadFile(sources.mountTable, &ok));
    if (!ok) return false;
    if (sources.mountTable.startsWith(QStringLiteral("/proc/"))) {
        // The kernel marks the mount table urgent (POLLPRI) when a mount comes or goes.
        mountFd = ::open(QFile::encodeName(sources.mountTable).constData(), O_RDONLY | O_CLOEXEC);
        if (mountFd < 0) return false;
        // The descriptor serves only for waiting; CheckMountTable reads the table through a fresh
        // open each time.
        mountNotifier = std::make_unique<QSocketNotifier>(mountFd, QSocketNotifier::Exception);
        connect(mountNotifier.get(), &QSocketNotifier::activated, this,
                &DeviceChangeMonitor::CheckMountTable);
        return true;
    }
    // A mount table kept in an ordinary file (tests, or a system without the urgent mark).
    mountWatcher = std::make_unique<QFileSystemWatcher>();
    const QString folder = QFileInfo(sources.mountTable).absolutePath();
    mountWatcher->addPath(folder);
    mountWatcher->addPath(sources.mountTable);
    connect(mountWatcher.get(), &QFileSystemWatcher::fileChanged, this,
            &DeviceChangeMonitor::CheckMountTable);
    connect(mountWatcher.get(), &QFileSystemWatcher::directoryChanged, this,
            &DeviceChangeMonitor::CheckMountTable);
    return true;
}

void DeviceChangeMonitor::CheckMountTable() {
    if (mountWatcher && !mountWatcher->files().contains(sources.mountTable) &&
        QFileInfo::exists(sources.mountTable)) {
        // A file replaced by a save has lost its own watch, which is set again as soon as the path
        // exists.
        mountWatcher->addPath(sources.mountTable);
    }
    bool ok = false;
    const QByteArray text = ReadFile(sources.mountTable, &ok);
    // An unreadable table keeps the old list, so a passing failure does not look like every volume
    // leaving.
    if (!ok) return;
    const QStringList now = LetteredVolumesOf(text);
    const ListChange change = CompareLists(mountedVolumes, now);
    // Stored before the signals, so that a slot calling back in here does not find the same change
    // again.
    mountedVolumes = now;
    if (change.removed) emit volumeRemoved();
    if (change.added) emit volumeArrived();
}

// ---- Kernel device events

bool DeviceChangeMonitor::StartKernelEvents() {
    // The socket must not block: ReadKernelMessages reads until nothing is left, and a blocking
    // read would then hold up the event loop.
    kernelFd =
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (kernelFd < 0) return false;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Binding with this mask joins the group; the port number is left zero for the kernel to
    // choose.
    address.nl_groups = kKernelEventGroup;
    if (::bind(kernelFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(kernelFd);
        kernelFd = -1;
        return false;
    }
    kernelNotifier = std::make_unique<QSocketNotifier>(kernelFd, QSocketNotifier::Read);
    connect(kernelNotifier.get(), &QSocketNotifier::activated, this,
            &DeviceChangeMonitor::ReadKernelMessages);
    return true;
}

void DeviceChangeMonitor::ReadKernelMessages() {
    bool changed = false;
    for (;;) {
        char buffer[kLargestKernelMessage];
        sockaddr_nl sender{};
        iovec part{buffer, sizeof buffer};
        msghdr header{};
        // Asks for the sender's address along with the data; its nl_pid is 0 only for messages
        // from the kernel.
        header.msg_name = &sender;
        header.msg_namelen = sizeof sender;
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(kernelFd, &header, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            break;  // EAGAIN: all read; ENOBUFS: some were lost, the next ones still come
        }
        // Only the kernel itself speaks on this group; anything else is not believed.
        if (sender.nl_pid != 0 || (header.msg_flags & MSG_TRUNC) != 0) continue;
        const std::optional<KernelDeviceEvent> event =
            ParseKernelDeviceEvent(QByteArray(buffer, static_cast<qsizetype>(got)));
        // Only noted here, so that one signal can follow after the whole queue has been read.
        if (event && IsDeviceNodeChange(*event)) changed = true;
    }
    // A burst of events (a disk and its partitions) is one change for the window.
    if (changed) emit deviceNodesChanged();
}

// Judges a message by the same rules as the socket loop but signals for each one at once, without
// gathering a burst.
void DeviceChangeMonitor::HandleKernelMessage(const QByteArray& message) {
    const std::optional<KernelDeviceEvent> event = ParseKernelDeviceEvent(message);
    if (event && IsDeviceNodeChange(*event)) emit deviceNodesChanged();
}

}  // namespace toolbox
