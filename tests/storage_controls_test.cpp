// The controls that ask a device about itself, answered from a backend's facts: the bytes of
// each answer, and the order in which an unknown control, a short block and a failing driver are
// refused.
#include "platform/storage_controls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using platform::ControlAnswer;
using platform::DeviceNumberFacts;
using platform::DISK_GEOMETRY;
using platform::SCSI_ADDRESS;
using platform::StorageDescriptor;
using Bytes = std::vector<std::uint8_t>;

// Facts as a test sets them.
struct SetFacts final : platform::StorageFacts {
    ControlAnswer<DISK_GEOMETRY> geometry;
    ControlAnswer<DeviceNumberFacts> number;
    ControlAnswer<SCSI_ADDRESS> address;
    ControlAnswer<StorageDescriptor> descriptor;

    // Each call returns a copy of the field as it stands at that moment, so a test sets its facts
    // by plain assignment before it asks.
    ControlAnswer<DISK_GEOMETRY> Geometry() override { return geometry; }
    ControlAnswer<DeviceNumberFacts> DeviceNumber() override { return number; }
    ControlAnswer<SCSI_ADDRESS> ScsiAddress() override { return address; }
    ControlAnswer<StorageDescriptor> Descriptor() override { return descriptor; }
};

// What one control call left behind. returned starts at 0xFFFFFFFF, so a test that expects 0 after
// a refusal passes only if the call itself stored the 0.
struct Outcome {
    bool ok = false;
    std::uint32_t error = 0;
    std::uint32_t returned = 0xFFFFFFFF;
    Bytes block;
};

// Sends one control with a block of exactly blockSize bytes, filled with 0xEE beforehand. Bytes
// the call does not write keep that value, which lets the tests check both an untouched block and
// the space behind an answer.
Outcome Ask(platform::StorageFacts& facts, std::uint32_t code, std::size_t blockSize) {
    Outcome outcome;
    outcome.block.assign(blockSize, 0xEE);
    outcome.ok = platform::AnswerStorageControl(facts, code, outcome.block.data(),
                                                static_cast<std::uint32_t>(blockSize),
                                                &outcome.returned, outcome.error);
    return outcome;
}

TEST(StorageControls, AnswersAreWrittenLittleEndianInTheBlocksLayout) {
    SetFacts facts;
    // The cylinder count needs more than 32 bits, so a count cut to its low half would lose the
    // 0x12 that the fifth byte must hold.
    facts.geometry = ControlAnswer<DISK_GEOMETRY>::With({0x123456789A, 12, 255, 63, 512});
    facts.number = ControlAnswer<DeviceNumberFacts>::With({3, 2});
    facts.address = ControlAnswer<SCSI_ADDRESS>::With({8, 1, 2, 3, 4});
    struct Case {
        const char* name;
        std::uint32_t code;
        Bytes bytes;
    };
    // The device number answer is three 32-bit words: the leading 7 is not among the facts and
    // comes from the code under test, then 3 and 2 follow as given. In the SCSI address only the 8
    // takes four bytes; the other four values take one byte each.
    const Case cases[] = {
        {"geometry",
         platform::IOCTL_DISK_GET_DRIVE_GEOMETRY,
         {0x9A, 0x78, 0x56, 0x34, 0x12, 0, 0, 0,  // cylinders
          12,   0,    0,    0,                    // fixed media
          0xFF, 0,    0,    0,                    // tracks per cylinder
          63,   0,    0,    0,                    // sectors per track
          0x00, 0x02, 0,    0}},                  // bytes per sector
        {"device number",
         platform::IOCTL_STORAGE_GET_DEVICE_NUMBER,
         {7, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0}},
        {"scsi address", platform::IOCTL_SCSI_GET_ADDRESS, {8, 0, 0, 0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        // The block is four bytes longer than the answer, so a write past its end shows up as a
        // changed 0xEE, and returned must be the size of the answer, not of the block.
        const Outcome outcome = Ask(facts, c.code, c.bytes.size() + 4);
        ASSERT_TRUE(outcome.ok) << c.name;
        EXPECT_EQ(outcome.returned, c.bytes.size()) << c.name;
        Bytes expected = c.bytes;
        expected.insert(expected.end(), 4, 0xEE);  // nothing written past the answer
        EXPECT_EQ(outcome.block, expected) << c.name;
    }
}

TEST(StorageControls, UnknownControlIsRefusedFirstThenAShortBlockThenTheDriversFailure) {
    struct Case {
        const char* name;
        ControlAnswer<SCSI_ADDRESS> answer;
        std::size_t blockSize;
        bool ok;
        std::uint32_t error;
    };
    // A whole answer is 8 bytes, so 7 is one too short. The pairs prove the order: an unknown
    // control gives 1 even with a 4-byte block, so it is checked before the size; a failing driver
    // gives 122 with 7 bytes and its own error only with 8, so the size is checked before the
    // failure. Fail() without an argument reports 1, Fail(21) reports 21.
    const Case cases[] = {
        {"unknown, short block", ControlAnswer<SCSI_ADDRESS>::Unknown(), 4, false, 1},
        {"unknown, whole block", ControlAnswer<SCSI_ADDRESS>::Unknown(), 8, false, 1},
        {"failing, short block", ControlAnswer<SCSI_ADDRESS>::Fail(), 7, false, 122},
        {"failing, whole block", ControlAnswer<SCSI_ADDRESS>::Fail(), 8, false, 1},
        {"failing with its own error", ControlAnswer<SCSI_ADDRESS>::Fail(21), 8, false, 21},
        {"answering, short block", ControlAnswer<SCSI_ADDRESS>::With({8, 0, 0, 0, 0}), 7, false,
         122},
        {"answering, whole block", ControlAnswer<SCSI_ADDRESS>::With({8, 0, 0, 0, 0}), 8, true, 0},
    };
    for (const Case& c : cases) {
        SetFacts facts;
        facts.address = c.answer;
        const Outcome outcome = Ask(facts, platform::IOCTL_SCSI_GET_ADDRESS, c.blockSize);
        EXPECT_EQ(outcome.ok, c.ok) << c.name;
        // A refusal must also report 0 bytes and leave the block alone. For the one case that
        // succeeds only ok is checked, as the test above compares the bytes of an answer.
        if (!c.ok) {
            EXPECT_EQ(outcome.error, c.error) << c.name;
            EXPECT_EQ(outcome.returned, 0u) << c.name;
            EXPECT_EQ(outcome.block, Bytes(c.blockSize, 0xEE)) << c.name << ": block untouched";
        }
    }
}

TEST(StorageControls, ControlOfAnotherKindIsUnknownWhateverTheFacts) {
    SetFacts facts;
    // One fact is given, so the refusal is seen to depend on the control code and not on a lack of
    // facts.
    facts.geometry = ControlAnswer<DISK_GEOMETRY>::With({1, 12, 255, 63, 512});
    const Outcome outcome = Ask(facts, platform::IOCTL_SCSI_PASS_THROUGH, 64);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, 1u);
}

TEST(StorageControls, DeviceWithoutADriveRefusesPassThroughAndAnswersFromItsFacts) {
    // The device takes ownership of the facts, so they have to be set before the move; facts is
    // null afterwards.
    auto facts = std::make_unique<SetFacts>();
    facts->number = ControlAnswer<DeviceNumberFacts>::With({1, 4});
    const std::unique_ptr<platform::Device> device =
        platform::MakeFactsOnlyDevice(std::move(facts));

    platform::AtaRequest ata;
    platform::AtaResult ataResult;
    std::uint32_t error = 0;
    EXPECT_FALSE(device->ExecuteAta(ata, ataResult, error));
    EXPECT_EQ(error, 1u);
    platform::ScsiRequest scsi;
    platform::ScsiResult scsiResult;
    // Reset, because the 1 left by the ATA call would otherwise satisfy the next check even if
    // ExecuteScsi stored nothing.
    error = 0;
    EXPECT_FALSE(device->ExecuteScsi(scsi, scsiResult, error));
    EXPECT_EQ(error, 1u);

    // Exactly the three 32-bit words of the answer, 7, 1 and 4, with no room to spare.
    Bytes block(12, 0);
    std::uint32_t returned = 0;
    ASSERT_TRUE(device->OtherIoControl(platform::IOCTL_STORAGE_GET_DEVICE_NUMBER, block.data(), 12,
                                       &returned, error));
    EXPECT_EQ(block, (Bytes{7, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0}));
}

TEST(StorageControls, GeometryHasWholeCylindersOnlyAndNoneWhenACylinderOverflows) {
    struct Case {
        std::uint64_t bytes;
        std::uint32_t bytesPerSector, tracks, sectors;
        std::int64_t cylinders;
    };
    // One cylinder of 255 tracks, 63 sectors and 512 bytes is 8225280 bytes, so one byte less
    // gives 0. With 16 tracks a cylinder is 516096 bytes and 1048576 holds two, the remainder
    // being dropped. The product of three 0xFFFFFFFF does not fit 64 bits and gives 0, and so do
    // zero tracks, where the cylinder size to divide by would be 0.
    const Case cases[] = {
        {8225280, 512, 255, 63, 1}, {8225279, 512, 255, 63, 0},
        {1 << 20, 512, 16, 63, 2},  {~0ull, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0},
        {1 << 20, 512, 0, 63, 0},
    };
    for (const Case& c : cases) {
        const DISK_GEOMETRY geometry =
            platform::GeometryFromSize(c.bytes, c.bytesPerSector, c.tracks, c.sectors);
        EXPECT_EQ(geometry.Cylinders, c.cylinders) << c.bytes << " " << c.tracks;
        EXPECT_EQ(geometry.MediaType, 12u);
    }
}

}  // namespace
