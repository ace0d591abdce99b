// Construction, destruction and the scan sequence of DiskEnumerator, and the device event log.
#include "disklib/discovery/disk_enumerator.h"

#include "disklib/program_folders.h"
#include "platform/host_paths.h"
#include "platform/os_facts.h"

namespace {

constexpr const char* kDefaultSystemRoot = "C:\\";

// The lock handed on to every EEPROM read of the process; the enumerator never enters it.
CriticalSection processScanLock;

}  // namespace

DiskEnumerator::DiskEnumerator() {
    sortByAddress = 1;
    dropUnrecognised = 1;
    skipRemovable = 1;
    ReadSystemRoot();
    ReadWindowsName();
    if (!CreateOwnedObjects()) return;
    scanLock = &processScanLock;
    classImageList.cbSize = 12;
    OpenEventLog();
}

DiskEnumerator::~DiskEnumerator() {
    classImageList = SP_CLASSIMAGELIST_DATA{};
    // A failing deletion must not stop the owner's own destruction.
    try {
        usbDevice.reset();
    } catch (...) {
    }
    try {
        diskDevice.reset();
    } catch (...) {
    }
    scanLock = nullptr;
    eventLog.Close();
}

void DiskEnumerator::ReadSystemRoot() {
    const std::string windowsFolder = platform::GetWindowsDirectory();
    systemRoot = windowsFolder.size() >= 3 ? windowsFolder.substr(0, 3) : kDefaultSystemRoot;
}

void DiskEnumerator::ReadWindowsName() {
    os.GetWindowsName(osFullName, osName, windowsRelease, osArchitecture);
}

bool DiskEnumerator::CreateOwnedObjects() {
    try {
        usbDevice = std::make_unique<UsbDevice>();
    } catch (...) {
        return false;
    }
    try {
        diskDevice = std::make_unique<DiskDevice>("");
    } catch (...) {
        return false;
    }
    return true;
}

void DiskEnumerator::OpenEventLog() {
    // The Log folder beside the program, or the user's state folder where the program's folder
    // cannot be written (an installed program).
    const std::string folder = LogFolder();
    platform::MakeFolders(folder, 0777);
    eventLog.Open(folder + "/" + kDeviceEventLogName);
}

void DiskEnumerator::WriteEventLine(const std::string& key, const std::string& value) {
    if (eventLog.IsOpen()) eventLog.Append(key + value + "\r\n");
}

bool DiskEnumerator::Scan(std::vector<_HARD_DRIVE>& drives) {
    try {
        if (!usbDevice || !diskDevice) {
            drives.clear();
            return false;
        }
        driveList.clear();
        ReenumerateDevices();
        FlattenUsbTree();
        WalkDeviceTree();
        // Assigned over the caller's records of the last scan, whose texts and lists keep their
        // storage: a rescan of many disks allocates little.
        drives = driveList;
        return true;
    } catch (...) {
        drives.clear();
        return false;
    }
}

void DiskEnumerator::DisableFirmwareFilter() {
    dropUnrecognised = 0;
}

bool DiskEnumerator::ReenumerateDevices() {
    platform::DEVINST root = 0;
    if (platform::CM_Locate_DevNode(&root, "", 0) != platform::CR_SUCCESS) return false;
    return platform::CM_Reenumerate_DevNode(root, 0) == platform::CR_SUCCESS;
}

void DiskEnumerator::FlattenUsbTree() {
    if (usbDevice) ::FlattenUsbTree(*usbDevice, usbDevices, usbPortTexts);
}
