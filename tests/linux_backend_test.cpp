// The real-machine backend, tested on the bytes it builds and decodes. No test opens a device:
// SG_IO replies are scripted, and sysfs, /dev and the mount table are fakes in a temporary folder.
#include "platform/linux/linux_backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/ioctl_blocks.h"
#include "platform/linux/device_names.h"
#include "platform/linux/linux_device.h"
#include "platform/linux/sg_ata_command.h"
#include "platform/linux/sg_errors.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using namespace platform::linuxhost;

using Bytes = std::vector<std::uint8_t>;
using Cdb = std::array<std::uint8_t, 16>;
using TaskFile = std::array<std::uint8_t, 8>;

// The eight task file bytes stand in the order features, count, LBA low, LBA mid, LBA high,
// device, command and one spare byte that stays 0 in these tests. The previous set holds the
// high-order bytes of a 48-bit command; {} fills it with zeros. The data pointer is stored as
// given, so the buffer has to outlive the request.
AtaRequest MakeRequest(TaskFile current, TaskFile previous, bool lba48, bool dma,
                       DataDirection direction, std::uint32_t length, std::uint8_t* data,
                       std::uint32_t timeoutSeconds) {
    AtaRequest request;
    std::copy(current.begin(), current.end(), request.current);
    std::copy(previous.begin(), previous.end(), request.previous);
    request.lba48 = lba48;
    request.dma = dma;
    request.direction = direction;
    request.length = length;
    request.data = data;
    request.timeoutSeconds = timeoutSeconds;
    return request;
}

// Copies the C array of the result into a std::array, so that a test can compare the whole task
// file with one EXPECT_EQ. On return the features slot holds the ATA error register and the
// command slot the status register.
TaskFile Current(const AtaResult& result) {
    TaskFile registers;
    std::copy(std::begin(result.current), std::end(result.current), registers.begin());
    return registers;
}

// Counterpart of Current for the high-order bytes. Tests of 28-bit commands compare it with an
// all-zero TaskFile.
TaskFile Previous(const AtaResult& result) {
    TaskFile registers;
    std::copy(std::begin(result.previous), std::end(result.previous), registers.begin());
    return registers;
}

// Gives requests a non-null data pointer where the test moves no data. Its size is that of the
// largest request here, 256 sectors of 512 bytes. Tests whose script does fill the data buffer
// replace this pointer with an array of their own.
std::uint8_t g_buffer[131072];

// ---------------------------------------------------------------------------------------------
// Command blocks

struct CdbCase {
    // Becomes the last part of the generated test name, so it may hold letters, digits and
    // underscores but no blanks, and has to be unique within the suite.
    const char* name;
    AtaRequest request;
    Cdb cdb;
    // Compared with the direction of the SG_IO header, which must agree with the transfer
    // direction bit inside the command block: 0x2E and 0x2D have bit 0x08 set for reads, 0x26 has
    // it clear for writes.
    int direction;
    // Length expected in the built command, which can differ from the one requested: the flush
    // case asks for 512 bytes and expects 0.
    std::uint32_t length;
    std::uint32_t timeoutMs;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it a failure would show the raw bytes of the struct, pointers included.
void PrintTo(const CdbCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs one body over the whole table of requests, so a new command form needs a new CdbCase and no
// new test code.
class AtaCommandBlock : public testing::TestWithParam<CdbCase> {};

// The request has to pass CheckAtaRequest before a command is built from it, in the same order as
// a real call. ASSERT stops the case there, since comparing a block built from a refused request
// would tell nothing.
TEST_P(AtaCommandBlock, CarriesTheTaskFileInTheSatLayout) {
    const CdbCase& c = GetParam();
    ASSERT_EQ(CheckAtaRequest(c.request), ERROR_SUCCESS);
    const SgCommand command = BuildAtaPassThrough(c.request);
    EXPECT_EQ(command.cdbLength, 16);
    Cdb cdb;
    // The command's array is copied into a std::array first, because comparing two C arrays would
    // compare their addresses and not their bytes.
    std::copy(std::begin(command.cdb), std::end(command.cdb), cdb.begin());
    EXPECT_EQ(cdb, c.cdb);
    EXPECT_EQ(command.direction, c.direction);
    EXPECT_EQ(command.length, c.length);
    EXPECT_EQ(command.timeoutMs, c.timeoutMs);
}

// Byte 1 is the protocol shifted left by one, plus the extend bit: PIO in 4 gives 0x08, DMA 6 with
// extend gives 0x0D, FPDMA 12 with extend gives 0x19. In byte 2, 0x20 asks for the registers back,
// 0x08 means from the device, 0x04 counts in blocks, and the low two bits tell where the count
// stands: 2 for the count field, 1 for features. High and low bytes of a register alternate from
// byte 3 on, so LBA 0x123456789ABC becomes 56 BC 34 9A 12 78 in bytes 7 to 12.
INSTANTIATE_TEST_SUITE_P(
    Requests, AtaCommandBlock,
    testing::Values(CdbCase{"IdentifyIsPioDataIn28Bit",
                            MakeRequest({0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00}, {}, false,
                                        false, DataDirection::In, 512, g_buffer, 0),
                            {0x85, 0x08, 0x2E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0xA0, 0xEC, 0x00},
                            kSgDxferFromDevice,
                            512,
                            60000},
                    CdbCase{"ReadDmaExtCarriesTheHighOrderBytes",
                            MakeRequest({0x00, 0x00, 0xBC, 0x9A, 0x78, 0x40, 0x25, 0x00},
                                        {0x00, 0x01, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00}, true,
                                        true, DataDirection::In, 131072, g_buffer, 10),
                            {0x85, 0x0D, 0x2E, 0x00, 0x00, 0x01, 0x00, 0x56, 0xBC, 0x34, 0x9A, 0x12,
                             0x78, 0x40, 0x25, 0x00},
                            kSgDxferFromDevice,
                            131072,
                            10000},
                    CdbCase{"WriteDma28BitDropsTheHighOrderBytes",
                            MakeRequest({0x00, 0x08, 0xEF, 0xCD, 0xAB, 0xE0, 0xCA, 0x00},
                                        {0x77, 0x77, 0x77, 0x77, 0x77, 0x00, 0x00, 0x00}, false,
                                        true, DataDirection::Out, 4096, g_buffer, 30),
                            {0x85, 0x0C, 0x26, 0x00, 0x00, 0x00, 0x08, 0x00, 0xEF, 0x00, 0xCD, 0x00,
                             0xAB, 0xE0, 0xCA, 0x00},
                            kSgDxferToDevice,
                            4096,
                            30000},
                    CdbCase{"FlushCacheIsNonDataWhateverLengthIsGiven",
                            MakeRequest({0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xE7, 0x00}, {}, false,
                                        false, DataDirection::None, 512, nullptr, 5),
                            {0x85, 0x06, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0xA0, 0xE7, 0x00},
                            kSgDxferNone,
                            0,
                            5000},
                    CdbCase{"SmartWriteLogIsPioDataOut",
                            MakeRequest({0xD6, 0x01, 0x80, 0x4F, 0xC2, 0xA0, 0xB0, 0x00}, {}, false,
                                        false, DataDirection::Out, 512, g_buffer, 60),
                            {0x85, 0x0A, 0x26, 0x00, 0xD6, 0x00, 0x01, 0x00, 0x80, 0x00, 0x4F, 0x00,
                             0xC2, 0xA0, 0xB0, 0x00},
                            kSgDxferToDevice,
                            512,
                            60000},
                    CdbCase{"ReadFpdmaQueuedIsFpdmaWithTheLengthInFeatures",
                            MakeRequest({0x08, 0x00, 0x00, 0x10, 0x00, 0x40, 0x60, 0x00},
                                        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, true,
                                        true, DataDirection::In, 4096, g_buffer, 0),
                            {0x85, 0x19, 0x2D, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                             0x00, 0x40, 0x60, 0x00},
                            kSgDxferFromDevice,
                            4096,
                            60000}),
    [](const testing::TestParamInfo<CdbCase>& info) { return std::string(info.param.name); });

// A timeout of 0 seconds would leave the command without a usable limit, so it becomes 60 seconds.
// The header field is a 32-bit number of milliseconds, which is why large values have to be capped
// instead of wrapping round to a short timeout.
TEST(AtaCommandTimeout, IsGivenInMillisecondsWithSixtySecondsForNoneAndCappedAtTheHeaderLimit) {
    // The two values around the limit matter most: 4294967 s gives 4294967000 ms, which still fits
    // into 32 bits, while 4294968 s would give 4294968000, above UINT_MAX (4294967295), and is
    // capped.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 60000},           {1, 1000}, {60, 60000}, {4294967, 4294967000u}, {4294968, UINT_MAX},
        {UINT_MAX, UINT_MAX},
    };
    for (const auto& [seconds, milliseconds] : cases) {
        EXPECT_EQ(TimeoutMilliseconds(seconds), milliseconds) << seconds << " s";
    }
}

// The two faults get different error numbers: zero length is a bad parameter, a null pointer with
// a length is a bad user buffer. A request without a data phase passes with both missing, so the
// checks must depend on the direction.
TEST(AtaRequestCheck, RefusesADataPhaseWithoutLengthOrBuffer) {
    EXPECT_EQ(CheckAtaRequest(MakeRequest({0, 1, 0, 0, 0, 0xA0, 0xEC, 0}, {}, false, false,
                                          DataDirection::In, 0, g_buffer, 0)),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CheckAtaRequest(MakeRequest({0, 1, 0, 0, 0, 0xA0, 0x30, 0}, {}, false, false,
                                          DataDirection::Out, 512, nullptr, 0)),
              ERROR_INVALID_USER_BUFFER);
    EXPECT_EQ(CheckAtaRequest(MakeRequest({0, 0, 0, 0, 0, 0xA0, 0xE7, 0}, {}, false, false,
                                          DataDirection::None, 0, nullptr, 0)),
              ERROR_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// Sense data

// Sense buffers as the kernel returns them, named after what they show.
const Bytes kDescriptorAbortExtend = {
    0x72, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E,  // ABORTED COMMAND, one 14-byte descriptor
    0x09, 0x0C, 0x01, 0x04, 0x00, 0x01, 0x56, 0xBC, 0x34, 0x9A, 0x12, 0x78, 0x40, 0x51};
// The extend byte (byte 10) is 0, so the 0xFF bytes in the high-order places carry no meaning. A
// decoder that took them in would report a wrong LBA instead of 0x332211.
const Bytes kDescriptorGoodNoExtend = {
    0x72, 0x01, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x0E,  // RECOVERED ERROR, ATA information available
    0x09, 0x0C, 0x00, 0x00, 0xFF, 0x01, 0xFF, 0x11, 0xFF, 0x22, 0xFF, 0x33, 0xA0, 0x50};
// Fixed format with the registers in the information field: error, status, device and count in
// bytes 3 to 6, LBA low, mid and high in bytes 9 to 11. Read in that order, EF CD AB is LBA
// 0xABCDEF.
const Bytes kSatFixedAbort = {0xF0, 0x00, 0x0B, 0x04, 0x51, 0xE0, 0x08, 0x0A, 0x00,
                              0xEF, 0xCD, 0xAB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// The first byte is 0x70 instead of 0xF0, so the valid bit is clear although bytes 3 to 6 do hold
// registers. A decoder that insisted on the bit would lose them. Bytes 12 and 13 give the
// additional sense code 0x11 and its qualifier 0x04.
const Bytes kSatFixedWithoutValidBit = {0x70, 0x00, 0x03, 0x40, 0x51, 0x40, 0x01, 0x0A, 0x80,
                                        0x10, 0x20, 0x30, 0x11, 0x04, 0x00, 0x00, 0x00, 0x00};
// The older placing: bytes 3 to 6 are zero, error, status, device and count stand in bytes 8 to
// 11, and the LBA starts at byte 17. This 18-byte buffer therefore ends right after the lowest LBA
// byte, 0x10.
const Bytes kLegacyFixedAbort = {0x70, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x04,
                                 0x51, 0x40, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
// Legacy layout with status 0x58, that is 0x50 plus the data request bit 0x08, and with the error
// bit 0x01 clear. The sense key says ILLEGAL REQUEST although the drive reported no error, so the
// key alone can't decide the outcome.
const Bytes kLegacyFixedDrqStillSet = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                       0x58, 0xA0, 0x01, 0x21, 0x04, 0x00, 0x00, 0x00, 0x00};
// ILLEGAL REQUEST with additional sense code 0x20, the answer of a device that does not know the
// operation code. The zeros at both possible status places show that no ATA registers came back.
const Bytes kFixedInvalidOpcode = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                   0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
// The same refusal in descriptor format, where key and code stand in bytes 1 and 2 instead of 2
// and 12. The header declares no descriptors, so 8 bytes are the whole reply.
const Bytes kDescriptorInvalidOpcode = {0x72, 0x05, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
// MEDIUM ERROR from a device that gives no registers. Bytes 4 and 9, the two status places, are
// both zero, and that has to read as "no registers", not as registers full of zeros.
const Bytes kFixedMediumErrorNoRegisters = {0x70, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                            0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00};

// One row of the decoder table. The input is a buffer with a length, and the other fields are the
// whole expected SenseSummary, so unused fields must be given as zero and are checked too.
struct SenseCase {
    const char* name;
    Bytes sense;
    // May be smaller than the buffer, which is how one buffer also serves the cases where the
    // sense data is cut short.
    std::size_t length;  // bytes the decoder may read
    bool present;
    std::uint8_t key, asc, ascq;
    RegisterLayout layout;
    std::uint8_t error, status, device;
    std::uint16_t count;
    // Wide enough for a 48-bit address. The fixed layouts tested here fill the low 24 bits at
    // most.
    std::uint64_t lba;
};

// Prints the case name in failure messages; the struct holds a vector, whose raw bytes would say
// nothing about its content.
void PrintTo(const SenseCase& c, std::ostream* os) {
    *os << c.name;
}

class SenseDecoding : public testing::TestWithParam<SenseCase> {};

// Checks the layout as well as the values, since two layouts could give equal registers by chance,
// as they do when the registers are zero.
TEST_P(SenseDecoding, FindsTheKeyAndTheRegistersWhereTheyStand) {
    const SenseCase& c = GetParam();
    const SenseSummary sense = DecodeSense(c.sense.data(), c.length);
    EXPECT_EQ(sense.present, c.present);
    EXPECT_EQ(sense.senseKey, c.key);
    EXPECT_EQ(sense.asc, c.asc);
    EXPECT_EQ(sense.ascq, c.ascq);
    EXPECT_EQ(sense.layout, c.layout);
    EXPECT_EQ(sense.registers.error, c.error);
    EXPECT_EQ(sense.registers.status, c.status);
    EXPECT_EQ(sense.registers.device, c.device);
    EXPECT_EQ(sense.registers.count, c.count);
    EXPECT_EQ(sense.registers.lba, c.lba);
}

// The cut cases mark the limits. A descriptor needs its last byte, the status at offset 21, so 21
// bytes give no registers. The standard fixed layout needs byte 11 for the LBA, so 11 bytes are
// one too few. The legacy layout still yields its registers at 17 bytes, but with LBA 0, because
// its first LBA byte is number 17. Response code 0x7F and length 0 count as no sense at all, so
// key and codes stay zero.
INSTANTIATE_TEST_SUITE_P(
    Buffers, SenseDecoding,
    testing::Values(
        SenseCase{"DescriptorWithExtend", kDescriptorAbortExtend, 22, true, 0x0B, 0, 0,
                  RegisterLayout::Descriptor, 0x04, 0x51, 0x40, 0x0001, 0x123456789ABCull},
        SenseCase{"DescriptorWithoutExtendIgnoresHighBytes", kDescriptorGoodNoExtend, 22, true,
                  0x01, 0x00, 0x1D, RegisterLayout::Descriptor, 0x00, 0x50, 0xA0, 0x01, 0x332211},
        SenseCase{"SatFixed", kSatFixedAbort, 18, true, 0x0B, 0, 0, RegisterLayout::SatFixed, 0x04,
                  0x51, 0xE0, 0x08, 0xABCDEF},
        SenseCase{"SatFixedWithoutValidBit", kSatFixedWithoutValidBit, 18, true, 0x03, 0x11, 0x04,
                  RegisterLayout::SatFixed, 0x40, 0x51, 0x40, 0x01, 0x302010},
        SenseCase{"LegacyFixedOfKernel61", kLegacyFixedAbort, 18, true, 0x0B, 0, 0,
                  RegisterLayout::LegacyFixed, 0x04, 0x51, 0x40, 0x02, 0x10},
        SenseCase{"LegacyFixedWithDrqStillSet", kLegacyFixedDrqStillSet, 18, true, 0x05, 0x21, 0x04,
                  RegisterLayout::LegacyFixed, 0x00, 0x58, 0xA0, 0x01, 0},
        SenseCase{"FixedInvalidOpcodeHasNoRegisters", kFixedInvalidOpcode, 18, true, 0x05, 0x20, 0,
                  RegisterLayout::None, 0, 0, 0, 0, 0},
        SenseCase{"DescriptorInvalidOpcodeHasNoRegisters", kDescriptorInvalidOpcode, 8, true, 0x05,
                  0x20, 0, RegisterLayout::None, 0, 0, 0, 0, 0},
        SenseCase{"FixedWithZeroStatusHasNoRegisters", kFixedMediumErrorNoRegisters, 18, true, 0x03,
                  0x11, 0, RegisterLayout::None, 0, 0, 0, 0, 0},
        SenseCase{"DescriptorCutInsideTheStatusReturn", kDescriptorAbortExtend, 21, true, 0x0B, 0,
                  0, RegisterLayout::None, 0, 0, 0, 0, 0},
        SenseCase{"FixedTooShortForRegisters", kSatFixedAbort, 11, true, 0x0B, 0, 0,
                  RegisterLayout::None, 0, 0, 0, 0, 0},
        SenseCase{"LegacyFixedCutBeforeTheLba", kLegacyFixedAbort, 17, true, 0x0B, 0, 0,
                  RegisterLayout::LegacyFixed, 0x04, 0x51, 0x40, 0x02, 0},
        SenseCase{"VendorResponseCodeIsNoSense", Bytes{0x7F, 0x0B, 0x00, 0x00}, 4, false, 0, 0, 0,
                  RegisterLayout::None, 0, 0, 0, 0, 0},
        SenseCase{"NothingWritten", kSatFixedAbort, 0, false, 0, 0, 0, RegisterLayout::None, 0, 0,
                  0, 0, 0}),
    [](const testing::TestParamInfo<SenseCase>& info) { return std::string(info.param.name); });

// The vector has exactly the size passed on, so a decoder that followed the length byte would run
// off its end.
TEST(SenseDecoding, ReadsNoFurtherThanTheBytesGivenWhateverTheLengthByteClaims) {
    // The additional length claims 244 bytes; only the 22 given may be read.
    Bytes sense = kDescriptorAbortExtend;
    // Byte 7 was 0x0E, the 14 bytes of the one descriptor. The descriptor itself stays complete,
    // so the registers must still be found despite the false total.
    sense[7] = 0xF4;
    const SenseSummary summary = DecodeSense(sense.data(), sense.size());
    EXPECT_EQ(summary.layout, RegisterLayout::Descriptor);
    EXPECT_EQ(summary.registers.status, 0x51);
}

// The first descriptor has type 0x00 and length 0x0A, so with its two header bytes it covers bytes
// 8 to 19. The ATA one starts at byte 20, which puts its error at 23 and its status at 33. The
// total 0x1A is 12 plus 14 bytes.
TEST(SenseDecoding, SkipsOtherDescriptorsBeforeTheAtaStatusReturn) {
    const Bytes sense = {0x72, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1A, 0x00, 0x0A, 0x80, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x0C, 0x00, 0x04,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x51};
    const SenseSummary summary = DecodeSense(sense.data(), sense.size());
    EXPECT_EQ(summary.layout, RegisterLayout::Descriptor);
    EXPECT_EQ(summary.registers.error, 0x04);
    EXPECT_EQ(summary.registers.status, 0x51);
}

// The first argument is the count written by the kernel, the second the size of the buffer. The
// smaller one wins, and a negative count becomes 0 instead of a huge unsigned length.
TEST(SenseLength, TrustsTheKernelCountOnlyWithinTheBuffer) {
    EXPECT_EQ(UsableSenseLength(18, 96), 18u);
    EXPECT_EQ(UsableSenseLength(255, 96), 96u);
    EXPECT_EQ(UsableSenseLength(0, 96), 0u);
    EXPECT_EQ(UsableSenseLength(-4, 96), 0u);
}

// A residual is what was not transferred, so 512 less 12 is 500. The clamp at both ends keeps odd
// drivers from causing trouble: 4096 left over from 512 would wrap below zero, and -8 would claim
// more bytes than the buffer has.
TEST(TransferLength, IsTheLengthLessAResidualThatIsClampedToIt) {
    EXPECT_EQ(TransferredBytes(512, 0), 512u);
    EXPECT_EQ(TransferredBytes(512, 12), 500u);
    EXPECT_EQ(TransferredBytes(512, 512), 0u);
    EXPECT_EQ(TransferredBytes(512, 4096), 0u);
    EXPECT_EQ(TransferredBytes(512, -8), 512u);
}

// ---------------------------------------------------------------------------------------------
// Judging a returned ATA command

struct Reply {
    // The defaults describe a command that went through: good status, no host or driver failure,
    // nothing left over, no sense. A test names only what differs.
    std::uint8_t status = kScsiGood;
    std::uint16_t host = 0;
    std::uint16_t driver = 0;
    int resid = 0;
    Bytes sense;
};

// The SgReply points into the vector of the Reply and owns nothing, so the Reply has to live as
// long as it is used. A temporary passed inside one call expression lasts until that call returns,
// which is enough for JudgeAtaReply.
SgReply AsSgReply(const Reply& reply) {
    SgReply sg;
    sg.status = reply.status;
    sg.hostStatus = reply.host;
    sg.driverStatus = reply.driver;
    sg.resid = reply.resid;
    sg.sense = reply.sense.data();
    sg.senseCapacity = reply.sense.size();
    // Claims exactly as many bytes as there are. A test that needs a false count changes this
    // field afterwards.
    sg.senseWritten = static_cast<int>(reply.sense.size());
    return sg;
}

// Also sets the driver byte that goes with returned sense. It is no failure in itself, so the
// verdict depends on the sense data and the residual.
Reply CheckCondition(Bytes sense, int resid = 0) {
    return Reply{kScsiCheckCondition, 0, kDriverSense, resid, std::move(sense)};
}

// The PIO data-in sample: 28-bit, one sector, 512 bytes. The exception for a data request bit
// still set applies to this kind of command.
AtaRequest IdentifyRequest() {
    return MakeRequest({0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00}, {}, false, false,
                       DataDirection::In, 512, g_buffer, 0);
}

// A DMA read of one sector at LBA 0x123456789ABC, the same address as in kDescriptorAbortExtend.
// Both register sets are filled, so a lost or swapped high-order byte shows up.
AtaRequest ReadDmaExtRequest() {
    return MakeRequest({0x00, 0x01, 0xBC, 0x9A, 0x78, 0x40, 0x25, 0x00},
                       {0x00, 0x00, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00}, true, true,
                       DataDirection::In, 512, g_buffer, 0);
}

// The non-data sample, with neither length nor buffer. It also serves where a test needs a request
// that can be sent without any memory behind it.
AtaRequest FlushRequest() {
    return MakeRequest({0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xE7, 0x00}, {}, false, false,
                       DataDirection::None, 0, nullptr, 0);
}

// A drive that rejects a command has still answered it, so the call succeeds, and the caller finds
// the failure in the registers: error 0x04 in the features slot and status 0x51, with the error
// bit set, in the command slot. High-order LBA bytes go to the previous set.
TEST(AtaReply, AnAtaErrorIsACompletedCallWithTheReturnedRegisters) {
    AtaResult result;
    std::uint32_t error = 0;
    ASSERT_TRUE(JudgeAtaReply(ReadDmaExtRequest(),
                              AsSgReply(CheckCondition(kDescriptorAbortExtend)), result, error));
    EXPECT_EQ(Current(result), (TaskFile{0x04, 0x01, 0xBC, 0x9A, 0x78, 0x40, 0x51, 0x00}));
    EXPECT_EQ(Previous(result), (TaskFile{0x00, 0x00, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00}));
}

// Error and status must come out the same whether they stood in bytes 3 and 4 or in bytes 8 and 9.
// The previous set stays zero for this 28-bit command.
TEST(AtaReply, TheKernel61FixedLayoutIsReadLikeTheStandardOne) {
    for (const Bytes& sense : {kSatFixedAbort, kLegacyFixedAbort}) {
        AtaResult result;
        std::uint32_t error = 0;
        ASSERT_TRUE(
            JudgeAtaReply(IdentifyRequest(), AsSgReply(CheckCondition(sense)), result, error));
        EXPECT_EQ(result.current[kFeatures], 0x04);
        EXPECT_EQ(result.current[kCommand], 0x51);
        EXPECT_EQ(Previous(result), TaskFile{});
    }
}

// With the check condition bit set in the command, even a good command ends in CHECK CONDITION
// with RECOVERED ERROR. It must count as success, and the registers 11 22 33 show that they come
// from the reply, since the request sent zeros there.
TEST(AtaReply, AGoodNonDataCommandReturnsTheRecoveredRegisters) {
    AtaResult result;
    std::uint32_t error = 0;
    Reply reply = CheckCondition(kDescriptorGoodNoExtend);
    ASSERT_TRUE(JudgeAtaReply(FlushRequest(), AsSgReply(reply), result, error));
    EXPECT_EQ(Current(result), (TaskFile{0x00, 0x01, 0x11, 0x22, 0x33, 0xA0, 0x50, 0x00}));
    EXPECT_EQ(result.transferred, 0u);
}

// With a residual of 0 the whole sector has arrived, so the leftover data request bit tells
// nothing bad. It is removed from the reported status, 0x58 becoming 0x50, so that a caller who
// tests the bit does not take the command for unfinished.
TEST(AtaReply, PioDataInThatEndsWithDrqStillSetSucceedsWhenAllDataArrived) {
    AtaResult result;
    std::uint32_t error = 0;
    ASSERT_TRUE(JudgeAtaReply(
        IdentifyRequest(), AsSgReply(CheckCondition(kLegacyFixedDrqStillSet, 0)), result, error));
    EXPECT_EQ(result.current[kCommand], 0x50);
    EXPECT_EQ(result.current[kFeatures], 0x00);
    EXPECT_EQ(result.transferred, 512u);
}

// The exception needs both conditions. A residual of 512 means that no data came, and a DMA
// command has no data request phase that could explain the bit.
TEST(AtaReply, DrqStillSetFailsWhenDataIsMissingOrTheCommandIsNotPioDataIn) {
    AtaResult result;
    std::uint32_t error = 0;
    EXPECT_FALSE(JudgeAtaReply(
        IdentifyRequest(), AsSgReply(CheckCondition(kLegacyFixedDrqStillSet, 512)), result, error));
    EXPECT_EQ(error, ERROR_IO_DEVICE);
    // Reset so that the second check can't pass on the value left by the first call.
    error = 0;
    EXPECT_FALSE(JudgeAtaReply(
        ReadDmaExtRequest(), AsSgReply(CheckCondition(kLegacyFixedDrqStillSet, 0)), result, error));
    EXPECT_EQ(error, ERROR_IO_DEVICE);
}

// Code 0x20 means that the device rejects the pass-through command itself, so no drive was asked.
// Success here would hand the caller an untouched buffer and zero registers as if they were the
// drive's answer. Both sense formats must lead to the same error.
TEST(AtaReply, ABridgeWithoutAtaTunnellingFailsAsNotSupportedInsteadOfReturningZeros) {
    for (const Bytes& sense : {kFixedInvalidOpcode, kDescriptorInvalidOpcode}) {
        AtaResult result;
        std::uint32_t error = 0;
        EXPECT_FALSE(
            JudgeAtaReply(IdentifyRequest(), AsSgReply(CheckCondition(sense, 512)), result, error));
        EXPECT_EQ(error, ERROR_NOT_SUPPORTED);
    }
}

// A reply and the error it must end in. The request is the same for the whole table, so the reply
// alone decides.
struct FailureCase {
    const char* name;
    Reply reply;
    std::uint32_t error;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Covers the replies where no usable ATA result exists and the call itself has to fail, in
// contrast to an error that the drive reports in its registers.
class AtaReplyFailure : public testing::TestWithParam<FailureCase> {};

// Starts with an error of 0, which no row expects, so a failure that forgot to set the error would
// be noticed.
TEST_P(AtaReplyFailure, FailsTheCallWithTheMatchingError) {
    AtaResult result;
    std::uint32_t error = 0;
    EXPECT_FALSE(JudgeAtaReply(IdentifyRequest(), AsSgReply(GetParam().reply), result, error));
    EXPECT_EQ(error, GetParam().error);
}

// The four fixed buffers from here on have zero at both status places, so the decoder finds no
// registers and the choice falls to the sense key in byte 2 or, for ILLEGAL REQUEST, also to the
// additional code in byte 12.
const Bytes kFixedNotReady = {0x70, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                              0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kFixedHardwareError = {0x70, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                   0x00, 0x00, 0x00, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kFixedDataProtect = {0x70, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                 0x00, 0x00, 0x00, 0x27, 0x00, 0x00, 0x00, 0x00, 0x00};
// Same key as kFixedInvalidOpcode but code 0x24 instead of 0x20. The device knows the command and
// objects to a field in it, so the result is a bad parameter and not "not supported".
const Bytes kFixedInvalidField = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                  0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00};
// Device fault without ERR, reported by the translator as HARDWARE ERROR.
const Bytes kDescriptorDeviceFault = {0x72, 0x04, 0x44, 0x00, 0x00, 0x00, 0x00, 0x0E,
                                      0x09, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0xA0, 0x60};

// Host and driver failures fail the call although the SCSI status says good, because that status
// means nothing when the command did not get through. DeviceFaultWithoutErr does carry registers,
// with status 0x60, but its error bit is clear, so the sense key decides. The last case keeps 12
// of 22 bytes: the key is still readable, the registers are not.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, AtaReplyFailure,
    testing::Values(
        FailureCase{"HostTimeout", Reply{kScsiGood, kDidTimeOut, 0, 0, {}}, ERROR_SEM_TIMEOUT},
        FailureCase{"HostNoConnect", Reply{kScsiGood, kDidNoConnect, 0, 0, {}},
                    ERROR_DEVICE_NOT_CONNECTED},
        FailureCase{"HostBadTarget", Reply{kScsiGood, kDidBadTarget, 0, 0, {}},
                    ERROR_DEVICE_NOT_CONNECTED},
        FailureCase{"HostReset", Reply{kScsiGood, kDidReset, 0, 0, {}}, ERROR_IO_DEVICE},
        FailureCase{"DriverTimeout", Reply{kScsiGood, 0, kDriverTimeout, 0, {}}, ERROR_SEM_TIMEOUT},
        FailureCase{"DriverError", Reply{kScsiGood, 0, 0x04, 0, {}}, ERROR_IO_DEVICE},
        FailureCase{"ScsiBusy", Reply{kScsiBusy, 0, 0, 0, {}}, ERROR_NOT_READY},
        FailureCase{"ReservationConflict", Reply{kScsiReservationConflict, 0, 0, 0, {}},
                    ERROR_SHARING_VIOLATION},
        FailureCase{"NotReadyWithoutRegisters", CheckCondition(kFixedNotReady), ERROR_NOT_READY},
        FailureCase{"MediumErrorWithoutRegisters", CheckCondition(kFixedMediumErrorNoRegisters),
                    ERROR_CRC},
        FailureCase{"HardwareErrorWithoutRegisters", CheckCondition(kFixedHardwareError),
                    ERROR_IO_DEVICE},
        FailureCase{"DataProtect", CheckCondition(kFixedDataProtect), ERROR_WRITE_PROTECT},
        FailureCase{"InvalidFieldInTheCommandBlock", CheckCondition(kFixedInvalidField),
                    ERROR_INVALID_PARAMETER},
        FailureCase{"DeviceFaultWithoutErr", CheckCondition(kDescriptorDeviceFault),
                    ERROR_IO_DEVICE},
        FailureCase{"CheckConditionWithoutSense", CheckCondition({}), ERROR_IO_DEVICE},
        FailureCase{"DescriptorCutShortLeavesNoRegisters",
                    CheckCondition(Bytes(kDescriptorAbortExtend.begin(),
                                         kDescriptorAbortExtend.begin() + 12)),
                    ERROR_IO_DEVICE}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Without sense there is nothing to decode, so the sent task file is returned with error 0 and
// status 0x50, which reads as ready and without error. The residual of 128 does not fail the call;
// it lowers the transferred count to 512 - 128 = 384.
TEST(AtaReply, AGoodReplyWithoutRegistersReportsTheSentRegistersWithAReadyStatus) {
    AtaRequest request = ReadDmaExtRequest();
    AtaResult result;
    std::uint32_t error = 0;
    ASSERT_TRUE(JudgeAtaReply(request, AsSgReply(Reply{kScsiGood, 0, 0, 128, {}}), result, error));
    EXPECT_EQ(Current(result), (TaskFile{0x00, 0x01, 0xBC, 0x9A, 0x78, 0x40, 0x50, 0x00}));
    EXPECT_EQ(Previous(result), (TaskFile{0x00, 0x00, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00}));
    EXPECT_EQ(result.transferred, 384u);
}

TEST(AtaReply, SenseBytesBeyondTheBufferAreNeverRead) {
    // The kernel claims more sense bytes than the 18-byte buffer holds; the legacy layout would
    // read its LBA bytes 18 and 19 past the end (a sanitizer build shows any such read).
    const Reply reply = CheckCondition(kLegacyFixedAbort);
    // The Reply is a named variable here because sg keeps pointing into its vector over several
    // statements. Only the count is falsified, while the capacity stays at the true 18.
    SgReply sg = AsSgReply(reply);
    sg.senseWritten = 255;
    AtaResult result;
    std::uint32_t error = 0;
    ASSERT_TRUE(JudgeAtaReply(IdentifyRequest(), sg, result, error));
    // LBA low is 0x10 from byte 17, the last one in the buffer. Mid and high stay 0 because their
    // bytes lie outside.
    EXPECT_EQ(Current(result), (TaskFile{0x04, 0x02, 0x10, 0x00, 0x00, 0x40, 0x51, 0x00}));
}

// ---------------------------------------------------------------------------------------------
// Error numbers

TEST(ErrnoMapping, GivesTheSystemErrorNumbersTheDiskLibraryTests) {
    // EACCES and EPERM share one result, as do ENODEV and ENXIO. EISDIR is what opening a folder
    // for writing gives, and it counts as denied access. EXDEV, which has no closer match here,
    // comes out as the general failure.
    const std::pair<int, std::uint32_t> cases[] = {
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENODEV, ERROR_DEVICE_NOT_CONNECTED},
        {ENXIO, ERROR_DEVICE_NOT_CONNECTED},
        {EBUSY, ERROR_SHARING_VIOLATION},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {ENOTTY, ERROR_INVALID_FUNCTION},
        {ETIMEDOUT, ERROR_SEM_TIMEOUT},
        {EIO, ERROR_IO_DEVICE},
        {EROFS, ERROR_WRITE_PROTECT},
        {ENOMEDIUM, ERROR_NOT_READY},
        {EISDIR, ERROR_ACCESS_DENIED},
        {EXDEV, ERROR_GEN_FAILURE},
    };
    for (const auto& [errnoValue, error] : cases) {
        EXPECT_EQ(ErrorFromErrno(errnoValue), error) << "errno " << errnoValue;
    }
}

// Returned sense is no transport failure, even with the extra bit 0x10 in the driver byte, so that
// part has to be masked off before the comparison. A host failure outweighs the sense flag: a
// timed-out command stays a timeout.
TEST(TransportMapping, OnlyHostAndDriverFailuresAreErrors) {
    EXPECT_EQ(ErrorFromTransport(kDidOk, kDriverOk), ERROR_SUCCESS);
    EXPECT_EQ(ErrorFromTransport(kDidOk, kDriverSense), ERROR_SUCCESS);
    EXPECT_EQ(ErrorFromTransport(kDidOk, 0x10 | kDriverSense), ERROR_SUCCESS);
    EXPECT_EQ(ErrorFromTransport(kDidTimeOut, kDriverSense), ERROR_SEM_TIMEOUT);
    EXPECT_EQ(ErrorFromTransport(kDidAbort, kDriverOk), ERROR_IO_DEVICE);
}

// ---------------------------------------------------------------------------------------------
// The device, with a scripted SG_IO

// What the script saw of the header, copied while the buffers it points to were alive.
struct SeenHeader {
    int interfaceId = 0;
    int direction = 0;
    Bytes cdb;
    unsigned length = 0;
    // Kept for comparison with the caller's buffer and not read through, since the script is done
    // with the memory by then.
    void* data = nullptr;
    unsigned timeout = 0;
    unsigned senseRoom = 0;
};

TEST(LinuxDeviceAta, SendsTheBuiltCommandAndReturnsDataAndRegisters) {
    SeenHeader seen;
    const Bytes sense = kDescriptorGoodNoExtend;
    // The function takes the place of the ioctl, so the descriptor -1 is not used for any system
    // call. It returns 0 for success or an errno value, and it plays the kernel by filling the
    // header and the buffers that the header points to.
    LinuxDevice device(-1, [&](int, sg_io_hdr_t& h) {
        seen = {h.interface_id, h.dxfer_direction, Bytes(h.cmdp, h.cmdp + h.cmd_len),
                h.dxfer_len,    h.dxferp,          h.timeout,
                h.mx_sb_len};
        auto* data = static_cast<std::uint8_t*>(h.dxferp);
        // A pattern that runs through the byte values, so that byte 511 ends up as 0xFF (511
        // modulo 256 is 255). A buffer that stayed untouched would still show 0 there.
        for (unsigned i = 0; i < h.dxfer_len; ++i) data[i] = static_cast<std::uint8_t>(i);
        std::copy(sense.begin(), sense.end(), h.sbp);
        // The header field is one byte wide, which is enough for the 22 bytes written here.
        h.sb_len_wr = static_cast<unsigned char>(sense.size());
        h.status = kScsiCheckCondition;
        h.driver_status = kDriverSense;
        return 0;
    });
    std::uint8_t data[512] = {};
    AtaRequest request = IdentifyRequest();
    // The script writes through this pointer, so the shared buffer is replaced with one that the
    // test can examine.
    request.data = data;
    AtaResult result;
    std::uint32_t error = 0;
    ASSERT_TRUE(device.ExecuteAta(request, result, error));
    EXPECT_EQ(seen.interfaceId, 'S');
    EXPECT_EQ(seen.direction, kSgDxferFromDevice);
    EXPECT_EQ(seen.cdb, (Bytes{0x85, 0x08, 0x2E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0xA0, 0xEC, 0x00}));
    EXPECT_EQ(seen.length, 512u);
    // The kernel gets the caller's own buffer, without a copy in between.
    EXPECT_EQ(seen.data, data);
    EXPECT_EQ(seen.timeout, 60000u);
    // The descriptor reply takes 22 bytes, and a longer one must not be cut, or the status at its
    // end would be lost.
    EXPECT_GE(seen.senseRoom, 32u);
    EXPECT_EQ(data[511], 0xFF);
    EXPECT_EQ(result.transferred, 512u);
    EXPECT_EQ(result.current[kCommand], 0x50);
}

// The script's return value is the errno itself. The header stays unfilled, so the error must be
// taken from that value and not from a status of zero that looks like success.
TEST(LinuxDeviceAta, AFailedIoctlFailsTheCallWithTheMappedErrno) {
    LinuxDevice device(-1, [](int, sg_io_hdr_t&) { return EACCES; });
    AtaRequest request = FlushRequest();
    AtaResult result;
    std::uint32_t error = 0;
    EXPECT_FALSE(device.ExecuteAta(request, result, error));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

// The flag is set by the script, so it shows whether a command would have reached the device. A
// length of 512 with a null pointer must be stopped before that.
TEST(LinuxDeviceAta, AnInvalidRequestIsRefusedBeforeAnythingIsSent) {
    bool sent = false;
    LinuxDevice device(-1, [&](int, sg_io_hdr_t&) {
        sent = true;
        return 0;
    });
    AtaRequest request = IdentifyRequest();
    request.data = nullptr;
    AtaResult result;
    std::uint32_t error = 0;
    EXPECT_FALSE(device.ExecuteAta(request, result, error));
    EXPECT_EQ(error, ERROR_INVALID_USER_BUFFER);
    EXPECT_FALSE(sent);
}

// The same refusal as in the reply tests, now through the whole path from request to header to
// verdict. The residual equals the full length, so no data came either.
TEST(LinuxDeviceAta, UsbStorageWithoutAtaTunnellingFailsTheCall) {
    LinuxDevice device(-1, [](int, sg_io_hdr_t& h) {
        std::copy(kFixedInvalidOpcode.begin(), kFixedInvalidOpcode.end(), h.sbp);
        h.sb_len_wr = static_cast<unsigned char>(kFixedInvalidOpcode.size());
        h.status = kScsiCheckCondition;
        h.driver_status = kDriverSense;
        h.resid = static_cast<int>(h.dxfer_len);
        return 0;
    });
    std::uint8_t data[512] = {};
    AtaRequest request = IdentifyRequest();
    request.data = data;
    AtaResult result;
    std::uint32_t error = 0;
    EXPECT_FALSE(device.ExecuteAta(request, result, error));
    EXPECT_EQ(error, ERROR_NOT_SUPPORTED);
}

// Builds the 12-byte form of the ATA pass-through, in which count, device and command stand in
// bytes 4, 8 and 9. Data and sense pointers are borrowed from the caller, who may pass a null
// sense pointer with capacity 0.
ScsiRequest SatIdentifyScsiRequest(std::uint8_t* data, std::uint8_t* sense,
                                   std::uint32_t senseCapacity) {
    ScsiRequest request;
    // Ten values are given and the last two bytes become 0 by the rules of the language. The full
    // 12 bytes are copied and expected back in the header.
    const std::uint8_t cdb[12] = {0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0xEC};
    std::copy(std::begin(cdb), std::end(cdb), request.cdb);
    request.cdbLength = 12;
    request.direction = DataDirection::In;
    request.length = 512;
    request.data = data;
    request.sense = sense;
    request.senseCapacity = senseCapacity;
    request.timeoutSeconds = 20;
    return request;
}

// Unlike ExecuteAta, this path does not judge the reply. CHECK CONDITION is a success here, and
// the caller gets status, sense and length to draw his own conclusions. The residual of 12 gives
// 500 bytes transferred.
TEST(LinuxDeviceScsi, SendsTheCommandBlockAsItIsAndReturnsStatusSenseAndLength) {
    SeenHeader seen;
    LinuxDevice device(-1, [&](int, sg_io_hdr_t& h) {
        seen = {h.interface_id, h.dxfer_direction, Bytes(h.cmdp, h.cmdp + h.cmd_len),
                h.dxfer_len,    h.dxferp,          h.timeout,
                h.mx_sb_len};
        std::copy(kSatFixedAbort.begin(), kSatFixedAbort.end(), h.sbp);
        h.sb_len_wr = static_cast<unsigned char>(kSatFixedAbort.size());
        h.status = kScsiCheckCondition;
        h.driver_status = kDriverSense;
        h.resid = 12;
        return 0;
    });
    std::uint8_t data[512] = {};
    std::uint8_t sense[64] = {};
    ScsiRequest request = SatIdentifyScsiRequest(data, sense, 64);
    ScsiResult result;
    std::uint32_t error = 0;
    ASSERT_TRUE(device.ExecuteScsi(request, result, error));
    EXPECT_EQ(seen.cdb,
              (Bytes{0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA0, 0xEC, 0x00, 0x00}));
    EXPECT_EQ(seen.direction, kSgDxferFromDevice);
    EXPECT_EQ(seen.length, 512u);
    EXPECT_EQ(seen.data, data);
    EXPECT_EQ(seen.timeout, 20000u);
    EXPECT_EQ(result.status, kScsiCheckCondition);
    EXPECT_EQ(result.senseLength, 18u);
    EXPECT_EQ(Bytes(sense, sense + 18), kSatFixedAbort);
    // One byte past the 18 returned, still at its initial 0, so no more than the written sense was
    // copied.
    EXPECT_EQ(sense[18], 0x00);
    EXPECT_EQ(result.transferred, 500u);
}

// The script returns 18 bytes and the caller has room for 8. The reported length must be the 8
// that were copied, or the caller would read bytes that he did not get.
TEST(LinuxDeviceScsi, CopiesSenseOnlyUpToTheCallersCapacity) {
    LinuxDevice device(-1, [](int, sg_io_hdr_t& h) {
        std::copy(kSatFixedAbort.begin(), kSatFixedAbort.end(), h.sbp);
        h.sb_len_wr = static_cast<unsigned char>(kSatFixedAbort.size());
        h.status = kScsiCheckCondition;
        return 0;
    });
    std::uint8_t data[512] = {};
    std::uint8_t sense[10] = {};
    sense[8] = 0xEE;  // beyond the capacity given below: must stay
    ScsiRequest request = SatIdentifyScsiRequest(data, sense, 8);
    ScsiResult result;
    std::uint32_t error = 0;
    ASSERT_TRUE(device.ExecuteScsi(request, result, error));
    EXPECT_EQ(result.senseLength, 8u);
    EXPECT_EQ(Bytes(sense, sense + 8), Bytes(kSatFixedAbort.begin(), kSatFixedAbort.begin() + 8));
    EXPECT_EQ(sense[8], 0xEE);
}

// Three devices take the same request through an ioctl failure, a host failure and a busy status.
// Busy is an answer of the device, so it is passed on as a status, whereas the ATA path turns it
// into ERROR_NOT_READY.
TEST(LinuxDeviceScsi, FailsOnlyWhenTheIoctlOrTheTransportFails) {
    std::uint8_t data[512] = {};
    std::uint8_t sense[64] = {};
    ScsiResult result;
    std::uint32_t error = 0;

    LinuxDevice refused(-1, [](int, sg_io_hdr_t&) { return ENODEV; });
    ScsiRequest request = SatIdentifyScsiRequest(data, sense, 64);
    EXPECT_FALSE(refused.ExecuteScsi(request, result, error));
    EXPECT_EQ(error, ERROR_DEVICE_NOT_CONNECTED);

    LinuxDevice timedOut(-1, [](int, sg_io_hdr_t& h) {
        h.host_status = kDidTimeOut;
        return 0;
    });
    EXPECT_FALSE(timedOut.ExecuteScsi(request, result, error));
    EXPECT_EQ(error, ERROR_SEM_TIMEOUT);

    LinuxDevice busy(-1, [](int, sg_io_hdr_t& h) {
        h.status = kScsiBusy;
        return 0;
    });
    ASSERT_TRUE(busy.ExecuteScsi(request, result, error));
    EXPECT_EQ(result.status, kScsiBusy);
}

// The script would accept anything, so the error can come from the length check alone. The two
// lengths are the nearest ones outside the range.
TEST(LinuxDeviceScsi, RefusesACommandBlockLengthOutsideOneToSixteen) {
    LinuxDevice device(-1, [](int, sg_io_hdr_t&) { return 0; });
    std::uint8_t data[512] = {};
    ScsiRequest request = SatIdentifyScsiRequest(data, nullptr, 0);
    ScsiResult result;
    std::uint32_t error = 0;
    for (std::uint8_t length : {0, 17}) {
        request.cdbLength = length;
        EXPECT_FALSE(device.ExecuteScsi(request, result, error));
        EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
    }
}

// ---------------------------------------------------------------------------------------------
// Device names

class TempTree : public testing::Test {
  protected:
    void SetUp() override {
        // Process number and test name keep test processes that run side by side out of each
        // other's folders.
        root_ = fs::temp_directory_path() /
                ("tarvolin-linux-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run may have left a folder with the same name, and its entries would appear as
        // extra disks.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Creates the missing parent folders first, since an ofstream does not. The stream is a
    // temporary, so the text is written and the file closed when the statement ends.
    void Write(const fs::path& relative, const std::string& text) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << text;
    }
    // An empty folder is enough to make a disk appear in the listing; further attributes are added
    // with Write where a test needs them.
    void Block(const std::string& name) { fs::create_directories(root_ / "sys/block" / name); }

    std::string Sys() const { return (root_ / "sys").string(); }

    fs::path root_;
};

// A machine with disks of several kinds among devices that must not be counted. The names are
// added out of order, so a correct order in the result can't come from the creation order.
class WholeDisks : public TempTree {
  protected:
    void SetUp() override {
        TempTree::SetUp();
        for (const char* name :
             {"sdb", "nvme1n1", "sdaa", "loop0", "sda", "ram0", "zram0", "dm-0", "md0", "sr0",
              "nvme0n2", "nvme0c0n1", "sdz", "vda", "nvme0n1", "mmcblk0", "sdc"}) {
            Block(name);
        }
        // sdc has a name like any other disk, so this attribute is the reason why it is missing
        // from the expected list.
        Write("sys/block/sdc/hidden", "1\n");
    }
};

// sdaa follows sdz because a shorter name comes first; plain text order would put it right after
// sda. Then come vda and the NVMe disks by controller and namespace. Loop, RAM, mapper, RAID,
// optical and mmcblk0 entries are left out, as is nvme0c0n1, which is one path to a namespace and
// not a disk of its own.
TEST_F(WholeDisks, AreListedByKindThenInTheKernelsNamingOrder) {
    EXPECT_EQ(ListWholeDisks(Sys()), (std::vector<std::string>{"sda", "sdb", "sdz", "sdaa", "vda",
                                                               "nvme0n1", "nvme0n2", "nvme1n1"}));
}

// An unreadable folder gives an empty list and no exception.
TEST_F(WholeDisks, OfAMissingSysfsAreNone) {
    EXPECT_TRUE(ListWholeDisks((root_ / "nowhere").string()).empty());
}

// The number is an index into the sorted list, so 3 is sdaa and 5 is nvme0n1, and with eight disks
// 8 is the first number without one. Upper and lower case are equal, and both prefixes work. A
// sign, trailing text, missing digits or a number too large for 32 bits give no match. /dev/sdq is
// passed on although the tree has no such disk, because its existence is a matter for the open
// call.
TEST_F(WholeDisks, ResolvePhysicalDriveNumbersAndDeviceNodes) {
    const std::pair<std::string, std::string> cases[] = {
        {"\\\\.\\PhysicalDrive0", "/dev/sda"},
        {"\\\\.\\PhysicalDrive3", "/dev/sdaa"},
        {"\\\\.\\physicaldrive5", "/dev/nvme0n1"},
        {"\\\\?\\PhysicalDrive1", "/dev/sdb"},
        {"/dev/sdq", "/dev/sdq"},
        {"\\\\.\\PhysicalDrive8", ""},
        {"\\\\.\\PhysicalDrive", ""},
        {"\\\\.\\PhysicalDrive-1", ""},
        {"\\\\.\\PhysicalDrive1x", ""},
        {"\\\\.\\PhysicalDrive99999999999", ""},
        {"PhysicalDrive0", ""},
        {"/dev/", ""},
        {"", ""},
    };
    for (const auto& [name, device] : cases) {
        const ResolvedName resolved = ResolveDeviceName(name, Sys(), "");
        // An empty expected path marks a name that must not resolve.
        EXPECT_EQ(resolved.found, !device.empty()) << name;
        EXPECT_EQ(resolved.devicePath, device) << name;
    }
}

// A mount table with the volume of "/" not listed first, a RAM-disk image, a folder bind of the
// root volume, a mount point with a blank, a mapped volume and a volume first seen through a
// bind of one of its folders.
constexpr const char* kMountinfo =
    "22 1 0:21 / /sys rw,nosuid shared:7 - sysfs sysfs rw\n"
    "30 28 8:1 / /boot/efi rw,relatime shared:3 - vfat /dev/sda1 rw,fmask=0077\n"
    "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
    "31 28 7:0 / /snap/core/1 ro,nodev shared:4 - squashfs /dev/loop0 ro\n"
    "32 28 8:17 / /media/user/My\\040Disk rw shared:5 - exfat /dev/sdb1 rw\n"
    "33 28 8:2 /home /srv/home rw shared:1 - ext4 /dev/sda2 rw\n"
    "34 28 0:45 / /tmp rw - tmpfs tmpfs rw\n"
    "35 28 253:0 / /data rw - xfs /dev/mapper/vg-data rw\n"
    "36 28 8:33 /sub /mnt/sub rw - ext4 /dev/sdc1 rw\n"
    "37 28 8:33 / /mnt/whole rw - ext4 /dev/sdc1 rw\n"
    "garbage line\n";

// Root gets C although it is the third line; the other volumes follow in table order. Lines
// without a block device, the loop image and the unreadable line take no letter, and the bind of
// /home adds none because 8:2 has one already. Volume 8:33 is first seen through /sub, but its
// mount point comes from the later line that shows its whole file system.
TEST(DriveLetters, GoFirstToTheVolumeOfRootThenToTheOthersInMountOrder) {
    const std::vector<VolumeLetter> letters = AssignDriveLetters(kMountinfo);
    // ASSERT, because the loop below uses the same index for the expected array of five.
    ASSERT_EQ(letters.size(), 5u);
    const std::tuple<char, std::string, std::string, std::string> expected[] = {
        {'C', "/dev/sda2", "8:2", "/"},
        {'D', "/dev/sda1", "8:1", "/boot/efi"},
        {'E', "/dev/sdb1", "8:17", "/media/user/My Disk"},
        {'F', "/dev/mapper/vg-data", "253:0", "/data"},
        {'G', "/dev/sdc1", "8:33", "/mnt/whole"},
    };
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const auto& [letter, source, majorMinor, mountPoint] = expected[i];
        EXPECT_EQ(letters[i].letter, letter);
        EXPECT_EQ(letters[i].source, source);
        EXPECT_EQ(letters[i].majorMinor, majorMinor);
        EXPECT_EQ(letters[i].mountPoint, mountPoint);
    }
}

// An overlay has no device node behind it, so it can't take a letter. C must not stay reserved for
// it but goes to the first volume that qualifies.
TEST(DriveLetters, StartAtCWithTheFirstVolumeWhenRootIsNoBlockDevice) {
    const std::vector<VolumeLetter> letters = AssignDriveLetters(
        "1 0 0:50 / / rw - overlay overlay rw\n"
        "2 1 8:5 / /data rw - ext4 /dev/sda5 rw\n");
    ASSERT_EQ(letters.size(), 1u);
    EXPECT_EQ(letters[0].letter, 'C');
    EXPECT_EQ(letters[0].source, "/dev/sda5");
}

// Thirty volumes compete for the 24 letters from C to Z. None is mounted at /, so they are served
// in order: volume 0 gets C, volume 23 gets Z, and the last six go without.
TEST(DriveLetters, EndAtZ) {
    std::string mountinfo;
    for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(i);
        mountinfo += n + " 1 8:" + n + " / /m" + n + " rw - ext4 /dev/sdx" + n + " rw\n";
    }
    const std::vector<VolumeLetter> letters = AssignDriveLetters(mountinfo);
    ASSERT_EQ(letters.size(), 24u);
    EXPECT_EQ(letters.back().letter, 'Z');
    EXPECT_EQ(letters.back().source, "/dev/sdx23");
}

// The fallback path is built from the major and minor numbers, for systems where the source named
// in the mount table has no node. H fails because the table yields letters up to G. A trailing
// backslash names the root folder and not the volume, and a bare "C:" lacks the device prefix.
TEST(DriveLetters, ResolveToTheVolumesDeviceWithItsNumberedNodeAsFallback) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"\\\\.\\C:", "/dev/sda2", "/dev/block/8:2"},
        {"\\\\.\\e:", "/dev/sdb1", "/dev/block/8:17"},
        {"\\\\?\\F:", "/dev/mapper/vg-data", "/dev/block/253:0"},
        {"\\\\.\\H:", "", ""},
        {"\\\\.\\C:\\", "", ""},
        {"C:", "", ""},
    };
    for (const auto& [name, device, fallback] : cases) {
        const ResolvedName resolved = ResolveDeviceName(name, "/nonexistent", kMountinfo);
        EXPECT_EQ(resolved.found, !device.empty()) << name;
        EXPECT_EQ(resolved.devicePath, device) << name;
        EXPECT_EQ(resolved.fallbackPath, fallback) << name;
    }
}

// The kernel writes blanks, tabs and backslashes in mount paths as a backslash with three octal
// digits: 040 is 32, 134 is 92, 011 is 9. Anything else stays as it is, also a sequence cut off at
// the end of the text, which must not be read past.
TEST(MountField, UnescapesOctalSequencesOnly) {
    EXPECT_EQ(UnescapeMountField("My\\040Disk"), "My Disk");
    EXPECT_EQ(UnescapeMountField("a\\134b\\011c"), "a\\b\tc");
    EXPECT_EQ(UnescapeMountField("end\\04"), "end\\04");
    EXPECT_EQ(UnescapeMountField("\\999"), "\\999");
}

// ---------------------------------------------------------------------------------------------
// The backend on a fake machine

class FakeMachine : public TempTree {
  protected:
    void SetUp() override {
        TempTree::SetUp();
        Block("sda");
        Block("sdb");
        Write("dev/sda", "");                       // stands for the device node
        fs::create_directories(root_ / "dev/sdb");  // a folder where a node should be
        Write("dev/block/8:2", "");
        // The source /dev/root has no file in the tree, so the volume can be opened only through
        // dev/block/8:2.
        Write("proc/mountinfo", "28 1 8:2 / / rw - ext4 /dev/root rw\n");
        HostPaths paths;
        paths.sysRoot = Sys();
        paths.devRoot = (root_ / "dev").string();
        paths.mountinfoPath = (root_ / "proc/mountinfo").string();
        backend_ = MakeLinuxBackendAt(paths);
    }

    // Asks for reading and writing, as the disk tests do. The write access matters for the folder
    // case, because a folder could be opened for reading.
    std::unique_ptr<Device> Open(const std::string& name, std::uint32_t& error) {
        return backend_->Open(name, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, error);
    }

    std::shared_ptr<Backend> backend_;
};

TEST_F(FakeMachine, OpensAPhysicalDriveThroughItsDeviceNode) {
    std::uint32_t error = 0;
    EXPECT_NE(Open("\\\\.\\PhysicalDrive0", error), nullptr);
}

// C resolves to /dev/root with the numbered node as fallback. The first open finds nothing, and
// the second one has to be tried before an error is reported.
TEST_F(FakeMachine, OpensAVolumeThroughItsNumberedNodeWhenTheNamedOneIsMissing) {
    std::uint32_t error = 0;
    EXPECT_NE(Open("\\\\.\\C:", error), nullptr);
}

// Names that do not resolve and names whose node is missing give the same error. The folder at sdb
// does exist, so its failure must not be reported as a missing file.
TEST_F(FakeMachine, FailsToOpenWithTheMappedError) {
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"\\\\.\\PhysicalDrive2", ERROR_FILE_NOT_FOUND},
        {"\\\\.\\D:", ERROR_FILE_NOT_FOUND},
        {"/dev/sdx", ERROR_FILE_NOT_FOUND},
        {"\\\\?\\ide#disk#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", ERROR_FILE_NOT_FOUND},
        {"\\\\.\\PhysicalDrive1", ERROR_ACCESS_DENIED},  // a folder, not a device
    };
    for (const auto& [name, expected] : cases) {
        std::uint32_t error = 0;
        EXPECT_EQ(Open(name, error), nullptr) << name;
        EXPECT_EQ(error, expected) << name;
    }
}

// The node is an ordinary empty file, on which the real SG_IO ioctl fails with ENOTTY. That error
// has to come through as an unknown function, which tells the caller that this kind of access is
// not available.
TEST_F(FakeMachine, ANodeThatIsNoScsiDeviceRefusesAtaCommandsAsAnUnknownControl) {
    std::uint32_t error = 0;
    std::unique_ptr<Device> device = Open("\\\\.\\PhysicalDrive0", error);
    ASSERT_NE(device, nullptr);
    AtaRequest request = FlushRequest();
    AtaResult result;
    EXPECT_FALSE(device->ExecuteAta(request, result, error));
    EXPECT_EQ(error, ERROR_INVALID_FUNCTION);
}

// The frequency makes one counter tick equal to one nanosecond. Waiting for zero or negative
// seconds has to return, and the clock may stand still between two readings but must not go back.
TEST_F(FakeMachine, CountsNanosecondsOnASteadyClock) {
    EXPECT_EQ(backend_->Frequency(), 1'000'000'000);
    const std::int64_t before = backend_->Counter();
    backend_->Idle(0.0);
    backend_->Idle(-1.0);
    backend_->Idle(0.0001);
    EXPECT_GE(backend_->Counter(), before);
}

// The answer belongs to the pair of library and function: FormatEx is there in fmifs.dll but not
// in Shell32.dll. An unknown library must be denied, or a caller would take functions for present
// that can't be called.
TEST_F(FakeMachine, ReportsTheFormatEntryPointsPresent) {
    EXPECT_TRUE(backend_->LibraryLoads("fmifs.dll"));
    EXPECT_TRUE(backend_->LibraryHasModuleHandle("Shell32.dll"));
    EXPECT_TRUE(backend_->LibraryExports("fmifs.dll", "FormatEx"));
    EXPECT_TRUE(backend_->LibraryExports("fmifs.dll", "EnableVolumeCompression"));
    EXPECT_TRUE(backend_->LibraryExports("Shell32.dll", "SHFormatDrive"));
    EXPECT_FALSE(backend_->LibraryExports("Shell32.dll", "FormatEx"));
    EXPECT_FALSE(backend_->LibraryLoads("nosuch.dll"));
}

}  // namespace
