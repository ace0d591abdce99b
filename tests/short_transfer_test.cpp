// Short transfers through every operation that moves data, on every route it takes, against the
// simulated machine's short-data fault: a command that answers with a good status while part of
// its data never moved fails with its route's data-missing result, never passes with a buffer
// (or a disk) that holds old bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/drive_route.h"
#include "platform/platform.h"
#include "tests/support/mixed_machine.h"
#include "tests/support/sim_fixture.h"

namespace {

using platform::sim::FaultSpec;
using platform::sim::FaultType;
using testsupport::mixed::Route;

// A route and its data-missing result.
struct RouteCase {
    Route route;
    std::uint8_t dataMissing;
};

// The same fault gives a different number on most routes, because each route reports missing data
// with its own result. The last two share 100, so for them the number alone does not tell the
// route.
const RouteCase kAtaDirect{testsupport::mixed::kAtaDirect, 41};
const RouteCase kAtaBuffered{testsupport::mixed::kAtaBuffered, 36};
const RouteCase kIde{testsupport::mixed::kIde, 32};
const RouteCase kScsiDirect{testsupport::mixed::kScsiDirect, 167};
const RouteCase kScsiBuffered{testsupport::mixed::kScsiBuffered, 155};
const RouteCase kCmdIde{testsupport::mixed::kCmdIde, 100};
const RouteCase kLsi{testsupport::mixed::kLsi, 100};

enum class Operation {
    Identify,
    SmartReadData,
    VendorStateQuery,
    EepromRead,
    SetPassword,
    ReadFileAta,
    WriteFileAta,
};

struct CallerCase {
    Operation operation;
    const char* operationName;
    std::uint8_t command;  // the command whose data comes up short
    int features;          // and its features, -1 for any
    RouteCase route;
};

// One test for each pair of operation and route. SetUp opens the route's drive and arms the fault,
// Run makes the one call, and the test compares its result with the route's number. Handle,
// address and route are prepared in that order, as the later ones build on the earlier.
class ShortTransferTest : public testsupport::SimMachineFixture,
                          public ::testing::WithParamInterface<CallerCase> {
  protected:
    void SetUp() override {
        platform::sim::SimMachine* machine = UseMachine("mixed");
        // A fatal failure in SetUp keeps the test body from running, so no operation is tried
        // without a machine or a valid handle.
        ASSERT_NE(machine, nullptr);
        const Route& r = GetParam().route.route;
        handle = platform::CreateFile(testsupport::mixed::DevicePath(r),
                                      platform::GENERIC_READ | platform::GENERIC_WRITE,
                                      platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
        ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE);
        address = testsupport::mixed::AddressOf(*machine, r);
        route = testsupport::mixed::MakeRoute(r, address);

        // The fault is armed last, after the drive is opened and the route built, so set-up
        // commands cannot meet it.
        FaultSpec fault;
        fault.type = FaultType::ShortData;
        fault.command = GetParam().command;
        // Features of -1 are not set in the fault, which then matches the command with any
        // features. Read data and the EEPROM read set them, since their opcodes also serve other
        // functions.
        if (GetParam().features >= 0)
            fault.features = static_cast<std::uint16_t>(GetParam().features);
        // Half a 512-byte sector. That is less than the smallest transfer here, so every operation
        // in the table comes up short.
        fault.bytes = 256;
        ASSERT_TRUE(machine->AddFault(r.disk, fault));
    }
    void TearDown() override {
        // The handle belongs to the simulated machine, so it is closed before the base class takes
        // its own part down.
        platform::CloseHandle(handle);
        SimMachineFixture::TearDown();
    }

    // Makes the one call that belongs to the case's operation and hands back its result. The data
    // read goes into locals and is dropped, since only the result is judged.
    std::uint8_t Run() {
        switch (GetParam().operation) {
            case Operation::Identify: {
                _IDENTIFY id;
                return device.Identify(handle, reply, &id, 0, 0, route);
            }
            case Operation::SmartReadData:
                return device.SmartReadData(handle, reply, route);
            case Operation::VendorStateQuery: {
                std::uint32_t value = 0;
                return device.ReadTemperture(handle, reply, value, route);
            }
            case Operation::EepromRead:
                return device.ReadEEPROM(handle, reply, 0x01, 1, nullptr, route);
            case Operation::SetPassword:
                return device.SecuritySetPassword(handle, reply, 0xFFFE, "short", "", 1, 0, 0, 1,
                                                  route);
            case Operation::ReadFileAta:
            case Operation::WriteFileAta: {
                // Filled with a known old value, as in a buffer used before: a read that wrongly
                // passed would leave these bytes as if they were data.
                std::vector<std::uint8_t> buffer(4096, 0x77);
                const bool read = GetParam().operation == Operation::ReadFileAta;
                return read
                           ? device.ReadFileATA(handle, reply, &address, route.scsiFlag, 0, 60, 1,
                                                static_cast<std::uint8_t>(route.bufferedFlag), 4096,
                                                8192, buffer.data(), 0, 0, 0, nullptr, nullptr)
                           : device.WriteFileATA(
                                 handle, reply, 0, &address, route.scsiFlag, 0, 0, 60, 1,
                                 static_cast<std::uint8_t>(route.bufferedFlag), 4096, 8192,
                                 buffer.data(), 0, 0, 0, nullptr, nullptr);
            }
        }
        // Reached only by an operation without a case above. It would report a pass where a
        // failure is expected, so a forgotten case shows up as a failing test.
        return kExecutionPass;
    }

    DiskDevice device{""};
    ReplyLog reply;
    DriveRoute route;
    platform::HANDLE handle = platform::INVALID_HANDLE_VALUE;
    platform::SCSI_ADDRESS address{};
};

TEST_P(ShortTransferTest, FailsWithTheRoutesDataMissingResult) {
    EXPECT_EQ(Run(), GetParam().route.dataMissing);
}

// Flattens the table into one entry for each operation and route. The rows below give 7 + 7 + 3 +
// 3 + 6 + 3 + 3 = 32 tests.
std::vector<CallerCase> Cases() {
    struct OperationRow {
        Operation operation;
        const char* name;
        std::uint8_t command;
        int features;
        std::vector<RouteCase> routes;
    };
    // The vendor protocol and the EEPROM answer only on the brand's drives and always take the
    // direct forms; data out does not take the IDE pass-through; the chunked transfers take the
    // ATA pass-through and the "CMD_IDE " miniport only.
    const std::vector<RouteCase> all = {kAtaDirect,    kAtaBuffered, kIde, kScsiDirect,
                                        kScsiBuffered, kCmdIde,      kLsi};
    const std::vector<OperationRow> rows = {
        {Operation::Identify, "Identify", 0xEC, -1, all},
        {Operation::SmartReadData, "SmartReadData", 0xB0, 0xD0, all},
        {Operation::VendorStateQuery,
         "VendorStateQuery",
         0xFF,
         0xFD,
         {kAtaDirect, kScsiDirect, kLsi}},
        {Operation::EepromRead, "EepromRead", 0xE4, 0x01, {kAtaDirect, kScsiDirect, kLsi}},
        {Operation::SetPassword,
         "SetPassword",
         0xF1,
         -1,
         {kAtaDirect, kAtaBuffered, kScsiDirect, kScsiBuffered, kCmdIde, kLsi}},
        {Operation::ReadFileAta, "ReadFileATA", 0x25, -1, {kAtaDirect, kAtaBuffered, kCmdIde}},
        {Operation::WriteFileAta, "WriteFileATA", 0x35, -1, {kAtaDirect, kAtaBuffered, kCmdIde}},
    };
    std::vector<CallerCase> cases;
    for (const OperationRow& row : rows)
        for (const RouteCase& r : row.routes)
            cases.push_back({row.operation, row.name, row.command, row.features, r});
    return cases;
}

// Names each test after its operation and route. Google Test wants the names unique and made of
// letters, digits and underscores, so a new route's name has to keep to that.
INSTANTIATE_TEST_SUITE_P(Callers, ShortTransferTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) {
                             return std::string(info.param.operationName) + "_" +
                                    info.param.route.route.name;
                         });

}  // namespace
