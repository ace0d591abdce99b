// The host-controller and hub drivers' half of the USB controls, on a topology written out by
// hand: block layouts, the size rules of the name records, and what each control answers.
#include "platform/usb_driver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/usb_ioctl_blocks.h"

namespace {

using namespace platform;
using Bytes = std::vector<std::uint8_t>;

const char* const kControllerKey = "{36fc9e60-c465-11cf-8056-444553540000}\\0000";  // 43
// It has the same 43 characters as the controller's key, so both keys take 2 x 44 = 88 bytes with
// the terminator, and the sizes in the name cases rest on that length.
const char* const kBridgeKey = "{36fc9e60-c465-11cf-8056-444553540000}\\0003";
const char* const kRootHubName =
    "USB#ROOT_HUB20#4&1&0&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";  // 61
// This is kRootHubName behind the device prefix, written out so that the case table can use it as
// a plain constant. The two literals must change together, or the port cases open nothing.
const char* const kRootHubPath =
    "\\\\.\\USB#ROOT_HUB20#4&1&0&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
// It has 68 characters, so a port's name record needs 8 + 2 x 69 = 146 bytes.
const char* const kHubName = "USB#VID_05E3&PID_0610#5&2&0&3#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
// The value is not zero, so a byte that the driver cleared can be told from one it left alone.
constexpr std::uint8_t kSentinel = 0xEE;

// Configuration 1 of a bridge: configuration, interface (iInterface 4), two bulk endpoints.
const Bytes kBridgeConfiguration = {
    0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x01,  // configuration, 32 bytes in all
    0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x04,  // interface
    0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00,              // endpoint 81h bulk 512
    0x07, 0x05, 0x02, 0x02, 0x00, 0x02, 0x00,              // endpoint 02h bulk 512
};

// "Korvane" as a string descriptor.
const Bytes kKorvane = {0x10, 0x03, 'K', 0, 'o', 0, 'r', 0, 'v', 0, 'a', 0, 'n', 0, 'e', 0};
// It holds only four characters, 2 + 2 x 4 = 10 bytes, so that an answer shows by itself which
// language was chosen for the same string index.
const Bytes kKorvaneGerman = {0x0A, 0x03, 'K', 0, 'o', 0, 'r', 0, 'v', 0};
const Bytes kLanguages = {0x06, 0x03, 0x09, 0x04, 0x07, 0x04};  // 0409h, 0407h

// Builds a fresh topology with three controllers and two hubs. The sizes, port numbers and errors
// expected by the tests below are derived from these values, so a change here usually means
// changing the case tables too.
std::shared_ptr<const UsbTopology> MakeTopology() {
    auto topology = std::make_shared<UsbTopology>();
    UsbControllerFacts controller;
    controller.number = 0;
    controller.driverKey = kControllerKey;
    controller.rootHubName = kRootHubName;
    topology->controllers.push_back(controller);
    UsbControllerFacts broken;
    broken.number = 3;
    broken.driverKey = kControllerKey;
    // Overrides the size that the record reports although the key itself is present. The name
    // cases for HCD3 expect this 0, and the huge root hub size below, to come back unchanged in
    // the size field.
    broken.driverKeySize = 0;
    broken.rootHubName = kRootHubName;
    broken.rootHubNameSize = 0xFFFFFFFF;
    topology->controllers.push_back(broken);
    UsbControllerFacts closed;
    closed.number = 5;
    // Number 5 is listed but does not open, while number 1 is not listed. The opening test expects
    // the same error for both.
    closed.opens = false;
    topology->controllers.push_back(closed);

    UsbHubFacts root;
    root.name = kRootHubName;
    root.rootHub = true;
    // The ports are created before references to them are taken, because a later resize could move
    // them and leave the references dangling. Port 1 keeps its defaults and serves as the empty
    // port.
    root.ports.resize(4);
    // Port numbers in requests start at 1, so port n is element n - 1.
    UsbPortFacts& bridge = root.ports[1];  // port 2
    bridge.status = DeviceConnected;
    bridge.deviceDescriptor = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x2D,
                               0x15, 0x78, 0x05, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
    bridge.configurationValue = 1;
    bridge.address = 7;
    bridge.driverKey = kBridgeKey;
    bridge.configurationDescriptor = kBridgeConfiguration;
    // Each entry is string index, language and descriptor. Index 0 is the language list, and index
    // 1 exists in two languages but not in French, which gives the stall case its missing entry.
    bridge.strings = {{0, 0, kLanguages}, {1, 0x0409, kKorvane}, {1, 0x0407, kKorvaneGerman}};
    UsbPortFacts& hub = root.ports[2];  // port 3
    hub.status = DeviceConnected;
    hub.isHub = true;
    hub.configurationValue = 1;
    hub.driverKey = "{36fc9e60-c465-11cf-8056-444553540000}\\0004";
    hub.hubName = kHubName;
    hub.speed = UsbSpeed::Low;
    // An explicitly empty list is not the same as leaving the field unset: port 2 leaves it unset
    // and reports two pipes, as many as its configuration descriptor has endpoints.
    hub.pipes = std::vector<std::array<std::uint8_t, 7>>{};
    UsbPortFacts& failing = root.ports[3];  // port 4
    failing.status = DeviceConnected;
    // The port counts as connected and its number is valid, so its query gets past those checks
    // and ends in ERROR_GEN_FAILURE.
    failing.connectionInformationFails = true;
    // The hub is copied here, so the port references above must have done their work by now; later
    // writes through them would not reach the topology.
    topology->hubs.push_back(root);

    // Port 3 of the root hub reports this very name. Asking for the name therefore succeeds, while
    // opening the hub under it fails.
    UsbHubFacts closedHub;
    closedHub.name = kHubName;
    closedHub.opens = false;
    topology->hubs.push_back(closedHub);
    return topology;
}

// The block is kept at its full size, not cut to the returned count, so that a test can also look
// at the bytes behind the answer.
struct Call {
    bool ok = false;
    std::uint32_t error = 0;
    std::uint32_t returned = 0;
    Bytes block;
};

// Sends one control through the platform's dispatch, in a block `size` bytes long that starts
// with `head` and is otherwise filled with a sentinel, so that writes past the answer show.
Call Send(Device& device, std::uint32_t code, std::uint32_t size, const Bytes& head = {}) {
    Call call;
    call.block.assign(size, kSentinel);
    // The copy is not bounded by the block, so `head` must not be longer than `size`. The 11-byte
    // descriptor request further down passes just a port for this reason.
    std::copy(head.begin(), head.end(), call.block.begin());
    // One block serves both ways: the driver reads the request from it and writes the answer over
    // it.
    call.ok = DispatchIoControl(device, code, call.block.data(), size, &call.returned, nullptr, 0,
                                call.error);
    return call;
}

// Each call builds its own topology. A failure is recorded with EXPECT, which does not stop the
// test, so callers still assert that the pointer is not null before they use it.
std::unique_ptr<Device> Open(const std::string& path) {
    std::uint32_t error = 0;
    auto device = OpenUsbDevice(MakeTopology(), path, error);
    EXPECT_NE(device, nullptr) << path << " error " << error;
    return device;
}

// Reads a little-endian value without needing alignment, which matters for fields at offsets such
// as 27 and 31. The top byte is widened to unsigned before its shift, since a byte of 0x80 or more
// shifted by 24 does not fit a signed int. The caller must make sure that four bytes are there.
std::uint32_t U32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

Bytes Le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Keeps the low byte of each UTF-16 unit, which is enough for the ASCII names used here. `to` is
// exclusive: from 4 to 90 gives 43 characters.
std::string Narrow(const Bytes& b, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i + 1 < to; i += 2) text += static_cast<char>(b[i]);
    return text;
}

// A descriptor request: port, setup packet with value, index and length.
Bytes Request(std::uint32_t port, std::uint16_t value, std::uint16_t index, std::uint16_t length) {
    Bytes head = Le32(port);
    // The first two bytes are the request type and request code, left at 0. With the port before
    // them and three 16-bit fields after them the header is 12 bytes long; value 0x0301 is stored
    // as 01 03.
    head.insert(head.end(),
                {0, 0, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                 static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
                 static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)});
    return head;
}

// ---------------------------------------------------------------------------------------------
// Name records

struct NameCase {
    const char* name;
    const char* path;
    std::uint32_t code;
    std::uint32_t port;  // port queries only
    std::uint32_t size;
    bool ok;
    // Checked only when the call is expected to fail.
    std::uint32_t error;
    std::uint32_t returned;
    // The size the whole record needs, header and terminator included. It may exceed `returned`: a
    // 91-byte block returns 6 bytes that say 92.
    std::uint32_t sizeField;
    const char* text;  // null: no name in the block
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of a dump
// of its bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class NameRecordTest : public ::testing::TestWithParam<NameCase> {};

// Runs one row of the table: a refused call must give the error and return nothing, while an
// accepted one is checked for its size field, its text and untouched bytes behind the answer.
TEST_P(NameRecordTest, AnswersAsTheDriverDoes) {
    const NameCase& c = GetParam();
    auto device = Open(c.path);
    ASSERT_NE(device, nullptr);
    // The two controller controls take no input. The others are sent to a hub and expect the port
    // in the first four bytes, which the answer keeps ahead of the size.
    const bool portQuery =
        c.code != IOCTL_GET_HCD_DRIVERKEY_NAME && c.code != IOCTL_USB_GET_ROOT_HUB_NAME;
    const Call call = Send(*device, c.code, c.size, portQuery ? Le32(c.port) : Bytes{});
    EXPECT_EQ(call.ok, c.ok);
    EXPECT_EQ(call.returned, c.returned);
    if (!c.ok) {
        EXPECT_EQ(call.error, c.error);
        return;
    }
    // The size field is the last one before the text, so it lies at offset 0 for a controller and
    // at offset 4 for a port.
    const std::size_t header = portQuery ? 8 : 4;
    EXPECT_EQ(U32(call.block, header - 4), c.sizeField);
    // Without a name the record still ends in one zero UTF-16 unit, which is why the shortest
    // answers are 4 + 2 = 6 and 8 + 2 = 10 bytes.
    if (c.text == nullptr) {
        EXPECT_EQ(call.block[header], 0);
        EXPECT_EQ(call.block[header + 1], 0);
    } else {
        // The last two bytes are the terminator. For the 92-byte key the text runs from 4 to 90
        // and the zeros are at 90 and 91.
        EXPECT_EQ(Narrow(call.block, header, call.returned - 2), c.text);
        EXPECT_EQ(call.block[call.returned - 2], 0);
        EXPECT_EQ(call.block[call.returned - 1], 0);
    }
    for (std::size_t i = call.returned; i < call.block.size(); ++i)
        ASSERT_EQ(call.block[i], kSentinel) << "written past the answer at " << i;
}

// The sizes sit on both sides of two limits. Below the fixed record (6 or 10 bytes) the call
// fails; from there up to one byte short of the need it succeeds with the size alone and no
// partial name; from the full need on, the name is there and extra room stays unused. A caller can
// thus ask with the small record first and then with a block of the reported size.
INSTANTIATE_TEST_SUITE_P(
    Sizes, NameRecordTest,
    ::testing::Values(
        // The controller's driver key needs 4 + 2 x 44 = 92 bytes.
        NameCase{"driver key into 5 bytes is refused", "\\\\.\\HCD0", IOCTL_GET_HCD_DRIVERKEY_NAME,
                 0, 5, false, ERROR_INSUFFICIENT_BUFFER, 0, 0, nullptr},
        NameCase{"driver key into the 6-byte record gives its size", "\\\\.\\HCD0",
                 IOCTL_GET_HCD_DRIVERKEY_NAME, 0, 6, true, 0, 6, 92, nullptr},
        NameCase{"driver key into 91 bytes gives its size only", "\\\\.\\HCD0",
                 IOCTL_GET_HCD_DRIVERKEY_NAME, 0, 91, true, 0, 6, 92, nullptr},
        NameCase{"driver key into 92 bytes", "\\\\.\\HCD0", IOCTL_GET_HCD_DRIVERKEY_NAME, 0, 92,
                 true, 0, 92, 92, kControllerKey},
        NameCase{"driver key into 200 bytes returns 92", "\\\\.\\HCD0",
                 IOCTL_GET_HCD_DRIVERKEY_NAME, 0, 200, true, 0, 92, 92, kControllerKey},
        // The root hub name needs 4 + 2 x 62 = 128 bytes.
        NameCase{"root hub name size", "\\\\.\\HCD0", IOCTL_USB_GET_ROOT_HUB_NAME, 0, 6, true, 0, 6,
                 128, nullptr},
        NameCase{"root hub name", "\\\\.\\HCD0", IOCTL_USB_GET_ROOT_HUB_NAME, 0, 128, true, 0, 128,
                 128, kRootHubName},
        NameCase{"a driver that reports size 0", "\\\\.\\HCD3", IOCTL_GET_HCD_DRIVERKEY_NAME, 0, 6,
                 true, 0, 6, 0, nullptr},
        NameCase{"a driver that reports an oversize root hub name", "\\\\.\\HCD3",
                 IOCTL_USB_GET_ROOT_HUB_NAME, 0, 6, true, 0, 6, 0xFFFFFFFF, nullptr},
        // A port's driver key needs 8 + 2 x 44 = 96 bytes.
        NameCase{"port driver key into 9 bytes is refused", kRootHubPath,
                 IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, 2, 9, false,
                 ERROR_INSUFFICIENT_BUFFER, 0, 0, nullptr},
        NameCase{"port driver key into the 10-byte record gives its size", kRootHubPath,
                 IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, 2, 10, true, 0, 10, 96, nullptr},
        NameCase{"port driver key", kRootHubPath, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, 2,
                 96, true, 0, 96, 96, kBridgeKey},
        NameCase{"an empty port has no driver key", kRootHubPath,
                 IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, 1, 96, false,
                 ERROR_INVALID_PARAMETER, 0, 0, nullptr},
        NameCase{"port 0 does not exist", kRootHubPath,
                 IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, 0, 96, false,
                 ERROR_INVALID_PARAMETER, 0, 0, nullptr},
        NameCase{"port 5 of a four-port hub does not exist", kRootHubPath,
                 IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, 5, 96, false,
                 ERROR_INVALID_PARAMETER, 0, 0, nullptr},
        // The hub name on port 3 needs 8 + 2 x 69 = 146 bytes; a bridge has an empty name.
        NameCase{"the hub on a port gives its name size", kRootHubPath,
                 IOCTL_USB_GET_NODE_CONNECTION_NAME, 3, 10, true, 0, 10, 146, nullptr},
        NameCase{"the hub on a port gives its name", kRootHubPath,
                 IOCTL_USB_GET_NODE_CONNECTION_NAME, 3, 146, true, 0, 146, 146, kHubName},
        NameCase{"a bridge has an empty hub name", kRootHubPath, IOCTL_USB_GET_NODE_CONNECTION_NAME,
                 2, 10, true, 0, 10, 10, nullptr}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so
        // everything else becomes an underscore. Names must stay distinct after that, so two that
        // differ only in punctuation would clash.
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// ---------------------------------------------------------------------------------------------
// Hub information and connections

TEST(UsbDriverTest, NodeInformationGivesTheHubDescriptorWithItsPortsAtByteSix) {
    auto hub = Open(std::string("\\\\.\\") + kRootHubName);
    ASSERT_NE(hub, nullptr);
    // 76 bytes is the smallest block accepted, as the 75-byte call below shows.
    const Call call = Send(*hub, IOCTL_USB_GET_NODE_INFORMATION, 76);
    ASSERT_TRUE(call.ok);
    EXPECT_EQ(call.returned, 76u);
    EXPECT_EQ(U32(call.block, 0), 0u);  // a hub
    EXPECT_EQ(call.block[4], 9);        // descriptor length
    EXPECT_EQ(call.block[5], 0x29);     // hub descriptor
    // The four-byte node type and the descriptor's length and type bytes come first, which puts
    // the port count at 4 + 2 = 6. It equals the number of ports given to the root hub.
    EXPECT_EQ(call.block[6], 4);        // ports
    EXPECT_EQ(call.block[7], 0x09);     // characteristics
    EXPECT_EQ(call.block[8], 0x00);

    const Call shortCall = Send(*hub, IOCTL_USB_GET_NODE_INFORMATION, 75);
    EXPECT_FALSE(shortCall.ok);
    EXPECT_EQ(shortCall.error, ERROR_INSUFFICIENT_BUFFER);
}

// The record is packed: port at 0, the 18-byte device descriptor at 4, configuration value at 22,
// low-speed and hub bytes at 23 and 24, a two-byte address at 25, pipe count at 27, status at 31,
// and pipes from 35 on.
TEST(UsbDriverTest, ConnectionInformationCarriesThePortsStateAndTheOpenPipesThatFit) {
    auto hub = Open(std::string("\\\\.\\") + kRootHubName);
    ASSERT_NE(hub, nullptr);
    const Call call = Send(*hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, 366, Le32(2));
    ASSERT_TRUE(call.ok);
    // Only the filled part is returned, 35 + 22 = 57 bytes of the 366 offered.
    EXPECT_EQ(call.returned, 35u + 2 * 11);
    EXPECT_EQ(U32(call.block, 0), 2u);
    EXPECT_EQ(call.block[4], 0x12);  // device descriptor
    // Bytes 8 and 9 of the device descriptor, moved by the four bytes of the port number.
    EXPECT_EQ(call.block[12], 0x2D);
    EXPECT_EQ(call.block[13], 0x15);
    EXPECT_EQ(call.block[22], 1);  // configuration value
    EXPECT_EQ(call.block[23], 0);  // not low speed
    EXPECT_EQ(call.block[24], 0);  // no hub
    EXPECT_EQ(call.block[25], 7);  // address
    EXPECT_EQ(U32(call.block, 27), 2u);
    EXPECT_EQ(U32(call.block, 31), 1u);  // DeviceConnected
    // Each pipe takes 11 bytes: the 7-byte endpoint descriptor and a four-byte field that is 0
    // here.
    const Bytes firstPipe(call.block.begin() + 35, call.block.begin() + 46);
    EXPECT_EQ(firstPipe, (Bytes{0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00, 0, 0, 0, 0}));

    // One pipe fits into 46 bytes; the count still tells both.
    const Call small = Send(*hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, 50, Le32(2));
    ASSERT_TRUE(small.ok);
    EXPECT_EQ(small.returned, 46u);
    EXPECT_EQ(U32(small.block, 27), 2u);
    // The second pipe would need 57 bytes. The four bytes left over in the block stay as they
    // were, so no pipe is written in part.
    EXPECT_EQ(small.block[46], kSentinel);
}

// An empty port is a valid answer to this query, whereas asking the same port for a driver key or
// a descriptor fails.
TEST(UsbDriverTest, AnEmptyPortAnswersNoDeviceConnectedWithAZeroDescriptor) {
    auto hub = Open(std::string("\\\\.\\") + kRootHubName);
    ASSERT_NE(hub, nullptr);
    const Call call = Send(*hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, 366, Le32(1));
    ASSERT_TRUE(call.ok);
    EXPECT_EQ(call.returned, 35u);
    EXPECT_EQ(U32(call.block, 31), 0u);
    // The 27 bytes are the 18 of the descriptor, three single-byte fields, the address and the
    // pipe count, so everything between port number and status is zero.
    EXPECT_EQ(Bytes(call.block.begin() + 4, call.block.begin() + 31), Bytes(27, 0));
}

TEST(UsbDriverTest, ConnectionQueriesCheckTheBlockAndThePort) {
    auto hub = Open(std::string("\\\\.\\") + kRootHubName);
    ASSERT_NE(hub, nullptr);
    struct Case {
        std::uint32_t size, port, error;
    };
    // 34 is one byte less than the fixed part of 35. Ports 0 and 9 lie outside the hub's 1 to 4,
    // and port 4 exists but is set up to fail, which gives a different error from a bad number.
    for (const Case& c :
         {Case{34, 2, ERROR_INSUFFICIENT_BUFFER}, Case{366, 0, ERROR_INVALID_PARAMETER},
          Case{366, 9, ERROR_INVALID_PARAMETER}, Case{366, 4, ERROR_GEN_FAILURE}}) {
        const Call call =
            Send(*hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, c.size, Le32(c.port));
        EXPECT_FALSE(call.ok) << c.size << "/" << c.port;
        EXPECT_EQ(call.error, c.error) << c.size << "/" << c.port;
        EXPECT_EQ(call.returned, 0u);
    }
}

// Port 3 sets both bytes, and port 2 in the test above has both at 0, so together they show that
// the bytes are not constants.
TEST(UsbDriverTest, TheLowSpeedAndHubBytesFollowThePort) {
    auto hub = Open(std::string("\\\\.\\") + kRootHubName);
    ASSERT_NE(hub, nullptr);
    const Call call = Send(*hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, 366, Le32(3));
    ASSERT_TRUE(call.ok);
    EXPECT_EQ(call.block[23], 1);
    EXPECT_EQ(call.block[24], 1);
    EXPECT_EQ(U32(call.block, 27), 0u);  // the port's own empty pipe list
}

// ---------------------------------------------------------------------------------------------
// Descriptors

struct DescriptorCase {
    const char* name;
    // The high byte is the descriptor type and the low byte the index, so 0x0201 asks for the
    // second configuration and 0x0304 for string 4.
    std::uint16_t value;
    // The language for string requests; 0 in the configuration and device cases.
    std::uint16_t index;
    std::uint16_t length;
    // The whole block, including the 12-byte header. Together with `length` it limits how much
    // data can come back.
    std::uint32_t size;
    bool ok;
    Bytes data;  // what follows the 12-byte header
};

void PrintTo(const DescriptorCase& c, std::ostream* os) {
    *os << c.name;
}

class DescriptorTest : public ::testing::TestWithParam<DescriptorCase> {};

// The data is as long as the shortest of three: the descriptor, the requested length and the room
// behind the header. When the block cuts the configuration these are 32, 32 and 20 - 12 = 8, so 8
// data bytes arrive and 20 are returned. A cut is a success; only a descriptor that the device
// lacks fails.
TEST_P(DescriptorTest, ReturnsWhatTheDeviceHasUpToTheRequestAndTheBlock) {
    const DescriptorCase& c = GetParam();
    auto hub = Open(std::string("\\\\.\\") + kRootHubName);
    ASSERT_NE(hub, nullptr);
    const Call call = Send(*hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, c.size,
                           Request(2, c.value, c.index, c.length));
    ASSERT_EQ(call.ok, c.ok);
    if (!c.ok) {
        EXPECT_EQ(call.error, ERROR_GEN_FAILURE);
        return;
    }
    EXPECT_EQ(call.returned, 12 + c.data.size());
    EXPECT_EQ(Bytes(call.block.begin() + 12, call.block.begin() + call.returned), c.data);
    for (std::size_t i = call.returned; i < call.block.size(); ++i)
        ASSERT_EQ(call.block[i], kSentinel);
}

// Most blocks are exactly 12 bytes larger than the request, such as 9 + 12 = 21 or 255 + 12 = 267,
// so that the request or the descriptor sets the limit. The 20-byte block is the exception. String
// 0 ignores the language, while other strings need an exact match.
INSTANTIATE_TEST_SUITE_P(
    Requests, DescriptorTest,
    ::testing::Values(
        DescriptorCase{"configuration header", 0x0200, 0, 9, 21, true,
                       Bytes(kBridgeConfiguration.begin(), kBridgeConfiguration.begin() + 9)},
        DescriptorCase{"whole configuration", 0x0200, 0, 32, 44, true, kBridgeConfiguration},
        DescriptorCase{"configuration asked longer than it is", 0x0200, 0, 255, 267, true,
                       kBridgeConfiguration},
        DescriptorCase{"configuration cut by the block", 0x0200, 0, 32, 20, true,
                       Bytes(kBridgeConfiguration.begin(), kBridgeConfiguration.begin() + 8)},
        DescriptorCase{"second configuration stalls", 0x0201, 0, 9, 21, false, {}},
        DescriptorCase{"device descriptor",
                       0x0100,
                       0,
                       18,
                       30,
                       true,
                       {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x2D, 0x15, 0x78, 0x05,
                        0x00, 0x01, 0x01, 0x02, 0x03, 0x01}},
        DescriptorCase{"languages whatever the language", 0x0300, 0x1234, 255, 267, true,
                       kLanguages},
        DescriptorCase{"string in English", 0x0301, 0x0409, 255, 267, true, kKorvane},
        DescriptorCase{"string in German", 0x0301, 0x0407, 255, 267, true, kKorvaneGerman},
        DescriptorCase{"string in French stalls", 0x0301, 0x040C, 255, 267, false, {}},
        DescriptorCase{"missing string stalls", 0x0304, 0x0409, 255, 267, false, {}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// The 21-byte block is large enough for the request, so the first failure comes from the empty
// port. The error is ERROR_GEN_FAILURE here, not the ERROR_INVALID_PARAMETER that the driver key
// query gives for the same port.
TEST(UsbDriverTest, DescriptorRequestsOfAnEmptyPortOrAShortBlockFail) {
    auto hub = Open(std::string("\\\\.\\") + kRootHubName);
    ASSERT_NE(hub, nullptr);
    Call call =
        Send(*hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, 21, Request(1, 0x0200, 0, 9));
    EXPECT_FALSE(call.ok);
    EXPECT_EQ(call.error, ERROR_GEN_FAILURE);
    // One byte short of the 12-byte header. The block could not hold a full request, so only the
    // port is sent.
    call = Send(*hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, 11, Le32(2));
    EXPECT_FALSE(call.ok);
    EXPECT_EQ(call.error, ERROR_INSUFFICIENT_BUFFER);
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST(UsbDriverTest, ControllersAndHubsOpenByTheirNamesInAnyCase) {
    const auto topology = MakeTopology();
    struct Case {
        std::string path;
        bool opens;
    };
    // Differs from the stored name in the case of both halves and uses the other prefix, so a
    // match needs a comparison that ignores case and accepts either prefix.
    const std::string lowerHub =
        "\\\\?\\usb#root_hub20#4&1&0&0#{F18A0E88-C30C-11D0-8815-00A0C906BED8}";
    // The digit is matched with the controller's number, not its position: number 3 is second in
    // the list and opens, while number 1 finds nothing.
    for (const Case& c : {Case{"\\\\.\\HCD0", true}, Case{"\\\\.\\hcd3", true},
                          Case{"\\\\?\\HCD0", true}, Case{"\\\\.\\HCD1", false},
                          Case{"\\\\.\\HCD5", false},  // a controller that does not open
                          Case{std::string("\\\\.\\") + kRootHubName, true}, Case{lowerHub, true},
                          Case{std::string("\\\\.\\") + kHubName, false}}) {
        std::uint32_t error = 0;
        const auto device = OpenUsbDevice(topology, c.path, error);
        EXPECT_EQ(device != nullptr, c.opens) << c.path;
        if (!c.opens) {
            EXPECT_EQ(error, ERROR_FILE_NOT_FOUND) << c.path;
        }
    }
}

TEST(UsbDriverTest, OnlyControllerAndHubNamesAreUsbNames) {
    struct Case {
        const char* path;
        bool usb;
    };
    // The check goes by the form of the name and takes no topology, so HCD9 and a ROOT_HUB30 hub
    // pass although MakeTopology has neither. It needs the device prefix and exactly one digit
    // after HCD.
    for (const Case& c :
         {Case{"\\\\.\\HCD0", true}, Case{"\\\\.\\HCD9", true}, Case{"\\\\.\\HCD10", false},
          Case{"HCD0", false}, Case{"\\\\.\\PhysicalDrive0", false},
          Case{"\\\\.\\USB#ROOT_HUB30#4&1&0&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}", true},
          Case{"\\\\?\\ide#disk#5&1&0&0.0.0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", false}})
        EXPECT_EQ(IsUsbDeviceName(c.path), c.usb) << c.path;
}

TEST(UsbDriverTest, AControllerRefusesHubControlsAndPassThrough) {
    auto controller = Open("\\\\.\\HCD0");
    ASSERT_NE(controller, nullptr);
    // The root hub accepts this same block and port, so the refusal is about the control being
    // sent to a controller.
    Call call = Send(*controller, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, 366, Le32(1));
    EXPECT_FALSE(call.ok);
    EXPECT_EQ(call.error, ERROR_INVALID_FUNCTION);
    Bytes ataHeader(40, 0);
    // The header states its own length. Being well formed, the block gives no other ground for
    // refusal than the control code.
    ataHeader[0] = 40;  // a well-formed ATA pass-through block without data
    call = Send(*controller, 0x4D02C /* ATA pass-through */, 40, ataHeader);
    EXPECT_FALSE(call.ok);
    EXPECT_EQ(call.error, ERROR_INVALID_FUNCTION);
}

TEST(UsbDriverTest, ABackendWithoutUsbHasNoControllers) {
    // Overrides nothing that concerns USB, so the UsbTree call below shows the base class's
    // answer: an empty topology, not a null pointer.
    class Bare : public Backend {
      public:
        std::unique_ptr<Device> Open(const std::string&, std::uint32_t, std::uint32_t,
                                     std::uint32_t&) override {
            return nullptr;
        }
        std::int64_t Counter() override { return 0; }
        std::int64_t Frequency() override { return 1; }
        void Idle(double) override {}
        bool LibraryLoads(const std::string&) override { return false; }
        bool LibraryHasModuleHandle(const std::string&) override { return false; }
        bool LibraryExports(const std::string&, const std::string&) override { return false; }
    } bare;
    const auto tree = bare.UsbTree();
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(tree->controllers.empty());
    EXPECT_TRUE(tree->hubs.empty());
}

// ---------------------------------------------------------------------------------------------
// Helpers for backends

TEST(UsbDriverTest, StringDescriptorsAreUtf16WithTheirLength) {
    EXPECT_EQ(UsbStringDescriptorOf("Korvane"), kKorvane);
    // The length counts UTF-16 units, not UTF-8 bytes: two input bytes become one unit, 2 + 2 = 4.
    EXPECT_EQ(UsbStringDescriptorOf("\xC3\xA9"), (Bytes{0x04, 0x03, 0xE9, 0x00}));  // é
    EXPECT_EQ(UsbStringDescriptorOf(""), (Bytes{0x02, 0x03}));
    // The length has to fit into one byte. 200 characters would need 402, so the text is cut to
    // 126 units, 2 + 2 x 126 = 254, the largest even length.
    EXPECT_EQ(UsbStringDescriptorOf(std::string(200, 'x')).size(), 254u);
    EXPECT_EQ(UsbLanguageListOf({0x0409, 0x0407}), kLanguages);
}

TEST(UsbDriverTest, EndpointsAreThoseOfAlternateSettingZeroAndTheWalkStopsAtLengthZero) {
    EXPECT_EQ(UsbEndpointsOf(kBridgeConfiguration).size(), 2u);
    Bytes alternate = kBridgeConfiguration;
    // Appends alternate setting 1 of the same interface with an endpoint 83h. The count must stay
    // at 2, as this endpoint belongs to another setting.
    alternate.insert(alternate.end(), {0x09, 0x04, 0x00, 0x01, 0x01, 0x08, 0x06, 0x50, 0x00, 0x07,
                                       0x05, 0x83, 0x02, 0x00, 0x04, 0x00});
    EXPECT_EQ(UsbEndpointsOf(alternate).size(), 2u);
    Bytes broken = kBridgeConfiguration;
    // Offset 18 follows the 9-byte configuration and the 9-byte interface. A length of 0 would not
    // move the walk forward, so it has to end there, and the intact second endpoint is not reached
    // either.
    broken[18] = 0;  // the first endpoint's length
    EXPECT_TRUE(UsbEndpointsOf(broken).empty());
}

// Backslashes turn into # and the hub class is appended, with the letter case kept and no device
// prefix added.
TEST(UsbDriverTest, HubNamesAreInstanceIdsWithTheHubClass) {
    EXPECT_EQ(UsbHubNameOf("USB\\ROOT_HUB30\\4&2A&0&0"),
              "USB#ROOT_HUB30#4&2A&0&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
}

}  // namespace
