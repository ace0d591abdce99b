// The USB topology of this machine from sysfs, for the host-controller and hub controls
// (usb_driver.h). A host controller is the parent of one or more root hubs "usbN"; it gets one
// root hub whose ports are those of its high-speed root hub followed by its SuperSpeed one, as
// the device tree numbers them. Hubs and devices come from their "N-a.b" folders, their
// descriptors from the attributes (idVendor, bcdDevice, bConfigurationValue, speed, devnum, ...)
// and the raw `descriptors` file, their strings from `manufacturer`, `product`, `serial`,
// `configuration` and the interfaces' `interface` texts (language 0409h). Driver keys and hub
// names come from the device tree (UsbNodeIdentities), so both sides name a device alike.
#pragma once

#include <memory>
#include <string>

#include "platform/usb_driver.h"

namespace platform::linuxhost {

// Read afresh under `sysRoot` ("/sys"); no controllers when sysfs shows no USB.
std::shared_ptr<const UsbTopology> ReadUsbTopology(const std::string& sysRoot);

}  // namespace platform::linuxhost
