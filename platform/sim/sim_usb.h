// The USB topology of a simulated machine, as its host-controller and hub drivers tell it:
// the tree's USB host controllers, hubs and storage bridges (with the tree's driver keys and
// hub names made of the tree's instance ids), joined with what the file's "usb" section says
// of their descriptors, strings and states, and with the section's devices that have no node
// in the tree.
#pragma once

#include <memory>
#include <string>

#include "platform/sim/machine_config.h"
#include "platform/sim/sim_device_tree.h"
#include "platform/usb_driver.h"

namespace platform::sim {

// Null with a message when two devices claim one port of a hub.
std::shared_ptr<const UsbTopology> BuildSimUsbTopology(const MachineConfig& config,
                                                       const SimDeviceTree& tree,
                                                       std::string& error);

}  // namespace platform::sim
