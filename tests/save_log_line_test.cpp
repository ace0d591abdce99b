// One line of a media test's SaveLog file.
#include "disklib/media_tests/save_log_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "tests/support/fake_backend.h"

namespace {

// Fills a buffer whose byte at offset i is i modulo 256, so the hex text in a field tells which
// offsets it was taken from. The fake backend is declared before the object that installs it, as
// members are built in that order.
class SaveLogLineTest : public ::testing::Test {
  protected:
    std::shared_ptr<testsupport::FakeBackend> fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed{fake};
    DiskDevice device{""};
    std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> bytes(8192);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
        return bytes;
    }();
};

TEST_F(SaveLogLineTest, JoinsItsSixFieldsWithTheLastBytesEndingAtTheCountMoved) {
    device.lengthText = "10";
    // 4096 bytes moved at 512 per sector give 8. The last eight bytes are offsets 4088 to 4095,
    // which hold F8 to FF.
    SetTransferFields(device, data.data(), 8192, 4096, 512);
    EXPECT_EQ(device.actualValue, 8);
    EXPECT_EQ(device.actualText, "8");
    EXPECT_EQ(SaveLogLine(device, "7D0", "0703140509007"),
              "7D0 , 10 , 8 , 00 01 02 03 04 05 06 07  , F8 F9 FA FB FC FD FE FF  , "
              "0703140509007");
}

TEST_F(SaveLogLineTest, WithNothingCountedTheLastBytesEndAtTheLengthAsked) {
    // With 0 moved, the end falls back to 1024, so offsets 1016 to 1023 are shown.
    SetTransferFields(device, data.data(), 1024, 0, 512);
    EXPECT_EQ(device.actualText, "0");
    EXPECT_EQ(device.lastBytesText, "F8 F9 FA FB FC FD FE FF ");
}

TEST_F(SaveLogLineTest, ATransferShorterThanEightBytesShowsTheBytesItHas) {
    SetTransferFields(device, data.data(), 512, 3, 512);
    // 3 / 512 is 0 in whole sectors.
    EXPECT_EQ(device.actualText, "0");
    EXPECT_EQ(device.lastBytesText, "00 01 02 ");
    EXPECT_EQ(device.firstBytesText, "00 01 02 03 04 05 06 07 ");
}

}  // namespace
