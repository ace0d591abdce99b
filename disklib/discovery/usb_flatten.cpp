// The flat list of USB devices that the disk probe searches by driver key.
#include <string>
#include <vector>

#include "disklib/discovery/usb_device.h"

namespace {

// Pre-order: a record, then its children, each with its parent's text and its own position.
void FlattenRecords(const std::vector<_USBDEVICE>& records, const std::string& parentText,
                    std::vector<_USBDEVICE>& usbDevices, std::vector<std::string>& usbPortTexts) {
    for (std::size_t j = 0; j < records.size(); ++j) {
        const _USBDEVICE& record = records[j];
        const std::string text = parentText + "-" + std::to_string(j + 1);
        if (record.connected == 1 && record.isHub != 1 && record.unconfigured != 1) {
            usbDevices.push_back(record);
            usbPortTexts.push_back(text);
        }
        FlattenRecords(record.children, text, usbDevices, usbPortTexts);
    }
}

}  // namespace

void FlattenUsbTree(UsbDevice& usbDevice, std::vector<_USBDEVICE>& usbDevices,
                    std::vector<std::string>& usbPortTexts) {
    try {
        const std::vector<_HC>& controllers = usbDevice.GetHostControllers();
        if (controllers.empty()) return;
        usbDevices.clear();
        usbPortTexts.clear();
        for (std::size_t i = 0; i < controllers.size(); ++i)
            FlattenRecords(controllers[i].rootHubs, std::to_string(i + 1), usbDevices,
                           usbPortTexts);
    } catch (...) {
        // The scan goes on without USB bridges; the lists keep what they got.
    }
}
