/*
 * Checks the random fills, the checksums and the byte helpers that go with DiskDevice. The fixture
 * sets up a fake backend and a device, and the fill tests compare the bytes written with the
 * generator state left in randomState, which works because each word of a fill holds the low byte
 * of one draw twice. Buffers are first painted with kUntouched so that a write past the expected
 * end shows. Checksum tests append a 16-bit word sum after the data and then verify or recompute
 * it. The byte helpers are plain functions and need no fixture.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "tests/support/fake_backend.h"

namespace {

// Tests compare this mark only in bytes that a fill must leave alone; inside a filled range a
// random byte may equal it by chance.
constexpr std::uint8_t kUntouched = 0xEE;

// Members are built in the order written and destroyed in reverse, so the device must stay last:
// it then lives wholly within the lifetime of the installed backend.
class RandomPatterns : public ::testing::Test {
  protected:
    std::shared_ptr<testsupport::FakeBackend> fake = std::make_shared<testsupport::FakeBackend>();
    testsupport::ScopedBackend installed{fake};
    DiskDevice device{""};
};

// Marsaglia's xorshift128 written out from its definition, apart from the code under test.
std::uint32_t ReferenceStep(std::uint32_t state[4]) {
    // The oldest word has to be mixed into t before the shift below overwrites it. When the new
    // last word is computed, state[3] still holds the previous result.
    std::uint32_t t = state[0] ^ (state[0] << 11);
    state[0] = state[1];
    state[1] = state[2];
    state[2] = state[3];
    state[3] = state[3] ^ (state[3] >> 19) ^ t ^ (t >> 8);
    return state[3];
}

// After four or more draws the generator's state is its last four results, so the low bytes of
// the last four words of a fill are the low bytes of the state.
void ExpectLastWordsMatchState(const DiskDevice& device, const std::uint8_t* wordsEnd) {
    // The index i - 4 runs from -4 to -1, so i = 0 reads the bytes at wordsEnd - 8 and wordsEnd -
    // 7. The caller must have at least four words, 8 bytes, in front of wordsEnd.
    for (int i = 0; i < 4; ++i) {
        const auto low = static_cast<std::uint8_t>(device.randomState[i]);
        EXPECT_EQ(wordsEnd[(i - 4) * 2], low) << "word " << i - 4;
        EXPECT_EQ(wordsEnd[(i - 4) * 2 + 1], low) << "word " << i - 4;
    }
}

TEST_F(RandomPatterns, XorShiftFromMarsagliasSeedsGivesHisPublishedSequence) {
    device.randomState[0] = 123456789;
    device.randomState[1] = 362436069;
    device.randomState[2] = 521288629;
    device.randomState[3] = 88675123;
    EXPECT_EQ(device.XorShift128(), 3701687786u);
    EXPECT_EQ(device.XorShift128(), 458299110u);
    EXPECT_EQ(device.XorShift128(), 2500872618u);
    EXPECT_EQ(device.XorShift128(), 3633119408u);
}

TEST_F(RandomPatterns, FourDrawsAfterReseedFollowXorShiftFromTheSeededWords) {
    device.Reseed();
    // ReferenceStep advances this copy, so the seeds have to be taken before the device draws and
    // changes its own state.
    std::uint32_t expected[4];
    for (int i = 0; i < 4; ++i) expected[i] = device.randomState[i];
    for (int draw = 0; draw < 4; ++draw) {
        const std::uint32_t want = ReferenceStep(expected);
        EXPECT_EQ(device.XorShift128(), want) << "draw " << draw;
    }
}

TEST_F(RandomPatterns, ReseedDrawsEachWordBelowTwoToTheThirtyOneMinusOne) {
    // The bound 2147483646 is 2^31 - 2. Fifty rounds are needed because a single seed above the
    // bound could easily be missed in one.
    for (int round = 0; round < 50; ++round) {
        device.Reseed();
        for (std::uint32_t word : device.randomState) EXPECT_LE(word, 2147483646u);
    }
}

TEST_F(RandomPatterns, DriveObjectsCreatedTogetherGetDifferentSeeds) {
    DiskDevice second("");
    EXPECT_FALSE(std::equal(std::begin(device.randomState), std::end(device.randomState),
                            std::begin(second.randomState)));
}

// 17 bytes hold eight whole words in bytes 0 to 15; byte 16 is half a word and is left out. The
// last four words, bytes 8 to 15, are then matched with the state.
TEST_F(RandomPatterns, WordFillOfOddLengthWritesEqualBytePairsAndLeavesTheLastByte) {
    std::vector<std::uint8_t> buffer(17, kUntouched);
    ASSERT_TRUE(device.FillRandomWordsInto(buffer.data(), 17));
    EXPECT_EQ(buffer[16], kUntouched);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer[i * 2], buffer[i * 2 + 1]) << "word " << i;
    ExpectLastWordsMatchState(device, buffer.data() + 16);
}

TEST_F(RandomPatterns, WordFillReseedsFirstSoTwoFillsDiffer) {
    std::vector<std::uint8_t> first(512), second(512);
    device.FillRandomWordsInto(first.data(), 512);
    device.FillRandomWordsInto(second.data(), 512);
    EXPECT_NE(first, second);
}

// 1000 / 512 gives one whole sector, so 256 words are written and the remaining 488 bytes keep
// their mark.
TEST_F(RandomPatterns, SectorFillOfAThousandBytesFillsOneSectorAndLeavesTheRest) {
    std::vector<std::uint8_t> buffer(1000, kUntouched);
    ASSERT_TRUE(device.FillRandomSectorInto(buffer.data(), 1000));
    for (int i = 0; i < 256; ++i) EXPECT_EQ(buffer[i * 2], buffer[i * 2 + 1]) << "word " << i;
    ExpectLastWordsMatchState(device, buffer.data() + 512);
    for (int i = 512; i < 1000; ++i) ASSERT_EQ(buffer[i], kUntouched) << "byte " << i;
}

// The second and third sectors equal the first, so the generator runs for one sector only and the
// rest is copied.
TEST_F(RandomPatterns, SectorFillRepeatsOneSectorOverEveryWholeSector) {
    std::vector<std::uint8_t> buffer(3 * 512, kUntouched);
    ASSERT_TRUE(device.FillRandomSectorInto(buffer.data(), 3 * 512));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 512, buffer.begin() + 512));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 512, buffer.begin() + 1024));
}

TEST_F(RandomPatterns, WriteBufferSectorFillCopiesTheTemplateOverWholeSectorsOfTheLength) {
    ASSERT_TRUE(device.AllocateWriteBuffer(1100));
    // This paints far more than the 1100 bytes asked for, so it relies on AllocateWriteBuffer
    // providing at least 262144 bytes for a small length too.
    std::fill(device.writeBuffer, device.writeBuffer + 262144, kUntouched);
    ASSERT_TRUE(device.FillRandomSector());
    EXPECT_TRUE(std::equal(device.randomTemplate, device.randomTemplate + 512, device.writeBuffer));
    EXPECT_TRUE(
        std::equal(device.randomTemplate, device.randomTemplate + 512, device.writeBuffer + 512));
    // 1100 bytes hold two whole sectors, 1024 bytes; the 76 bytes after them belong to the write
    // length but are not filled.
    for (int i = 1024; i < 1100; ++i) ASSERT_EQ(device.writeBuffer[i], kUntouched) << i;
}

TEST_F(RandomPatterns, WriteBufferWordFillCoversTheWriteLengthOnly) {
    // Nine bytes give four whole words, just enough for the state comparison, and byte 8 stays
    // unwritten as the odd one.
    ASSERT_TRUE(device.AllocateWriteBuffer(9));
    std::fill(device.writeBuffer, device.writeBuffer + 16, kUntouched);
    ASSERT_TRUE(device.FillRandomWords());
    ExpectLastWordsMatchState(device, device.writeBuffer + 8);
    for (int i = 8; i < 16; ++i) EXPECT_EQ(device.writeBuffer[i], kUntouched) << i;
}

TEST_F(RandomPatterns, EveryFillRefusesAMissingBuffer) {
    EXPECT_FALSE(device.FillRandomWordsInto(nullptr, 512));
    EXPECT_FALSE(device.FillRandomSectorInto(nullptr, 512));
    // The pointer is set aside and put back at the end, so the device is destroyed with the same
    // buffer it had before the test.
    std::uint8_t* kept = device.writeBuffer;
    device.writeBuffer = nullptr;
    EXPECT_FALSE(device.FillRandomWords());
    EXPECT_FALSE(device.FillRandomSector());
    device.writeBuffer = kept;
}

// low and high are the two bytes expected at data[length] and data[length + 1].
struct ChecksumCase {
    const char* name;
    std::vector<std::uint8_t> data;
    std::uint32_t length;
    std::uint8_t low, high;
};

TEST_F(RandomPatterns, AppendChecksumStoresTheWordSumLowByteFirstAfterTheData) {
    // Words are read low byte first: 01 02 03 04 is 0x0201 + 0x0403 = 0x0604, stored as 04 06. The
    // 510 ones make 255 words of 0x0101, which is 0xFFFF. In the wrapping row the sum is 0x20001,
    // of which 0x0001 is kept.
    const ChecksumCase cases[] = {
        {"four bytes", {0x01, 0x02, 0x03, 0x04}, 4, 0x04, 0x06},
        {"510 ones", std::vector<std::uint8_t>(510, 0x01), 510, 0xFF, 0xFF},
        {"sum beyond 16 bits wraps", {0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00}, 6, 0x01, 0x00},
        {"odd last byte is not summed", {0x01, 0x02, 0x7F}, 3, 0x01, 0x02},
        {"empty", {}, 0, 0x00, 0x00},
    };
    for (const ChecksumCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> buffer = c.data;
        // AppendChecksum writes two bytes behind the data, so the buffer has to be longer than the
        // length passed in.
        buffer.resize(c.length + 2, kUntouched);
        ASSERT_EQ(device.AppendChecksum(buffer.data(), c.length), 1);
        EXPECT_EQ(buffer[c.length], c.low);
        EXPECT_EQ(buffer[c.length + 1], c.high);
        EXPECT_EQ(DiskDevice::WordSum(buffer.data(), c.length), c.low | (c.high << 8));
        if (c.length == 3) {
            EXPECT_EQ(buffer[2], 0x7F) << "the data is not changed";
        }
    }
}

TEST_F(RandomPatterns, VerifyChecksumTellsAMatchFromADifference) {
    // 0x2010 + 0x4030 = 0x6040, stored as 40 60 in the last two bytes. The test then changes first
    // the stored sum and afterwards the data, and either must be noticed.
    std::vector<std::uint8_t> sector = {0x10, 0x20, 0x30, 0x40, 0x40, 0x60};
    EXPECT_EQ(device.VerifyChecksum(sector.data(), 4), 1);
    sector[5] = 0x61;
    EXPECT_EQ(device.VerifyChecksum(sector.data(), 4), 0);
    sector[5] = 0x60;
    sector[0] = 0x11;
    EXPECT_EQ(device.VerifyChecksum(sector.data(), 4), 0);
}

// A missing buffer gets its own result, 119, so that it cannot be taken for the 0 of a mismatch.
TEST_F(RandomPatterns, ChecksumsOfAMissingBufferReportExceptionOccur) {
    EXPECT_EQ(device.AppendChecksum(nullptr, 510), 119);
    EXPECT_EQ(device.VerifyChecksum(nullptr, 510), 119);
}

// An odd last character has no partner and stays, a length beyond the text is cut to the text, and
// a length of zero or less changes nothing.
TEST(ByteUtilities, SwapBytePairsSwapsWholeWordsAndStopsAtTheText) {
    const struct {
        std::string text;
        int length;
        std::string expected;
    } cases[] = {
        {"ABCDEF", 6, "BADCFE"}, {"ABCDE", 5, "BADCE"}, {"ABCDEF", 2, "BACDEF"},
        {"ABCD", 40, "BADC"},    {"AB", 0, "AB"},       {"AB", -4, "AB"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        SwapBytePairs(text, c.length);
        EXPECT_EQ(text, c.expected) << c.text << " / " << c.length;
    }
}

TEST(ByteUtilities, ReverseBytesReversesOnlyTheFirstLengthBytes) {
    std::uint8_t lba[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    ReverseBytes(lba, 6);
    const std::uint8_t expected[8] = {0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x07, 0x08};
    EXPECT_TRUE(std::equal(lba, lba + 8, expected));
    // A zero length and a null pointer must both return without touching memory; the array is
    // compared again to show it.
    ReverseBytes(lba, 0);
    ReverseBytes(nullptr, 8);
    EXPECT_TRUE(std::equal(lba, lba + 8, expected));
}

// The only non-zero byte is the sixth, so length 5 gives 0 and length 6 gives 1.
TEST(ByteUtilities, IsAnyNonZeroLooksAtTheFirstLengthBytesOnly) {
    const std::uint8_t bytes[6] = {0, 0, 0, 0, 0, 9};
    EXPECT_EQ(IsAnyNonZero(bytes, 5), 0);
    EXPECT_EQ(IsAnyNonZero(bytes, 6), 1);
    EXPECT_EQ(IsAnyNonZero(bytes, 0), 0);
    EXPECT_EQ(IsAnyNonZero(nullptr, 6), 0);
}

}  // namespace
