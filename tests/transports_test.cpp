// How each pass-through transport judges the drive's answer: the order of its tests and their
// results, the lines it leaves in the reply log, the data and the task files it hands back.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "disklib/drive/transport_steps.h"
#include "tests/support/identify_blocks.h"
#include "tests/support/transport_harness.h"

namespace {

using namespace testsupport;

// Colours are packed with red in the lowest byte, so 255 is pure red and 0xFFFFFF is white.
constexpr int kWhite = 0xFFFFFF;
constexpr int kRed = 255;
// Matches task files that a test has filled with 0xEE before sending. Comparing with it shows that
// the transport wrote none of the eight registers.
const TaskFile kUntouched = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

const Route kAllRoutes[] = {Route::Ide,          Route::AtaBuffered,    Route::AtaDirect,
                            Route::ScsiBuffered, Route::ScsiDirect,     Route::CmdIde,
                            Route::Lsi,          Route::AtaBufferedDma, Route::AtaDirectDma,
                            Route::CmdIdeDma};

// Drops the colours, for tests that compare the wording and order of the whole log; those that
// care about colour check it separately.
std::vector<std::string> Texts(const ReplyLog& reply) {
    std::vector<std::string> texts;
    for (const auto& line : reply) texts.push_back(line.text);
    return texts;
}

// Requires the whole text and the colour on one and the same line. A prefix does not match, so
// tests looking for a kind of line use rfind with position 0 instead.
bool Contains(const ReplyLog& reply, const std::string& text, int colour) {
    return std::any_of(reply.begin(), reply.end(), [&](const _MESSAGE_REPLY& line) {
        return line.text == text && line.colour == colour;
    });
}

// Fixed-format sense, current: ILLEGAL REQUEST, INVALID FIELD IN CDB (24h/00h).
const Bytes kIllegalRequestSense = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                    0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00};

// An IDENTIFY block with signature and matching checksum: its bytes sum to 0 modulo 256, which the
// log shows as "Check Sum = 00".
Bytes Sealed() {
    const IdentifyBlock block = BuildIdentifyBlock(IdentifyFields{});
    return Bytes(block.begin(), block.end());
}

// Leaves out the integrity word, so there is no signature and no checksum to judge. Transports
// then either fall back to the status or refuse the block, depending on the route.
Bytes Unsealed() {
    IdentifyFields fields;
    fields.integrityWord = false;
    const IdentifyBlock block = BuildIdentifyBlock(fields);
    return Bytes(block.begin(), block.end());
}

Bytes BadChecksum() {
    Bytes block = Sealed();
    // Flips the lowest bit of byte 0 and leaves the signature in place, so the checksum is still
    // evaluated. The bit was clear, so the sum rises from 00 to 01, the value the expected log
    // line names.
    block[0] ^= 0x01;
    return block;
}

// The result each route gives for one kind of failure, in kAllRoutes order.
struct RouteResult {
    Route route;
    std::uint8_t result;
};

// Names the instances after their route, so a failure report shows the transport rather than an
// index.
std::string CaseName(const ::testing::TestParamInfo<RouteResult>& info) {
    return RouteName(info.param.route);
}

// ---------------------------------------------------------------------------------------------
// Data missing

class DataMissingTest : public TransportFixture,
                        public ::testing::WithParamInterface<RouteResult> {};

TEST_P(DataMissingTest, AnAnswerThatLeavesTheMarkerUntouchedIsDataMissing) {
    // The DMA variants deliver into this buffer, which the fixture does not leave zeroed. Clearing
    // it keeps its old content from being taken for data from the drive.
    std::fill(callerBuffer.begin(), callerBuffer.end(), 0x00);
    DriveAnswer answer;
    answer.writesData = false;
    Answer(answer);
    EXPECT_EQ(Send(GetParam().route, ReadDmaExt()), GetParam().result);
}

TEST_P(DataMissingTest, DataOfAllZeroesOverwritesTheMarkerAndCountsAsPresent) {
    DriveAnswer answer;
    // The counterpart of the test above: the drive does write, but only zeros. A check that merely
    // looked for a nonzero byte would call this missing, so the transports must tell untouched
    // memory from delivered zeros.
    answer.data = Bytes(512, 0x00);
    Answer(answer);
    EXPECT_EQ(Send(GetParam().route, ReadDmaExt()), kExecutionPass);
    const std::uint8_t* data = Delivered(GetParam().route);
    EXPECT_EQ(Bytes(data, data + 512), Bytes(512, 0x00));
}

// The DMA variants expect the same number as the route they derive from, and the CMD_IDE and LSI
// routes share 100, so a result code alone does not identify the route.
INSTANTIATE_TEST_SUITE_P(
    Routes, DataMissingTest,
    ::testing::Values(RouteResult{Route::Ide, 32}, RouteResult{Route::AtaBuffered, 36},
                      RouteResult{Route::AtaDirect, 41}, RouteResult{Route::ScsiBuffered, 155},
                      RouteResult{Route::ScsiDirect, 167}, RouteResult{Route::CmdIde, 100},
                      RouteResult{Route::Lsi, 100}, RouteResult{Route::AtaBufferedDma, 36},
                      RouteResult{Route::AtaDirectDma, 41}, RouteResult{Route::CmdIdeDma, 100}),
    CaseName);

// A good status with a residual count: the routes that compare the bytes returned with the
// request size see a short read there, and every route sees the count its block hands back, in
// either direction. Half the data never moved, so the command fails with the route's data-missing
// result; a short transfer that the count shows is also named in red.
class ShortAnswerTest : public TransportFixture,
                        public ::testing::WithParamInterface<RouteResult> {};

TEST_P(ShortAnswerTest, AShortReadFailsAsDataMissing) {
    DriveAnswer answer;
    // Half of the 512 bytes requested. The status is good and data is written, so the count is the
    // only sign that something is wrong.
    answer.transferred = 256;
    Answer(answer);
    EXPECT_EQ(Send(GetParam().route, ReadDmaExt()), GetParam().result);
}

// The IDE pass-through carries no data out.
class ShortWriteTest : public ShortAnswerTest {};

// A write leaves nothing in a read buffer to inspect, so the returned count is the only evidence.
// Here it is 0 of 512, and the red line has to give both numbers.
TEST_P(ShortWriteTest, AShortWriteFailsAsDataMissingAndSaysHowMuchWasSent) {
    DriveAnswer answer;
    answer.transferred = 0;
    Answer(answer);
    EXPECT_EQ(Send(GetParam().route, WriteDmaExt()), GetParam().result);
    EXPECT_TRUE(Contains(reply, "Short Transfer : 0 Of 512 Bytes Sent", kRed));
}

TEST_P(ShortAnswerTest, AReadThatMovedNothingNeverPassesForTheOldBuffer) {
    // The buffers hold the data of an earlier command, not the marker's zeros.
    DriveAnswer answer;
    // The drive writes nothing and reports a count of 0, while the caller's buffer is filled with
    // 0x77 below. Content alone would look like valid data, so the count has to fail the command.
    answer.writesData = false;
    answer.transferred = 0;
    Answer(answer);
    std::fill(callerBuffer.begin(), callerBuffer.end(), 0x77);
    ASSERT_TRUE(device.AllocateReadBuffer(512));
    EXPECT_EQ(Send(GetParam().route, ReadDmaExt()), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ShortAnswerTest,
    ::testing::Values(RouteResult{Route::Ide, 32}, RouteResult{Route::AtaBuffered, 36},
                      RouteResult{Route::AtaDirect, 41}, RouteResult{Route::ScsiBuffered, 155},
                      RouteResult{Route::ScsiDirect, 167}, RouteResult{Route::CmdIde, 100},
                      RouteResult{Route::Lsi, 100}, RouteResult{Route::AtaBufferedDma, 36},
                      RouteResult{Route::AtaDirectDma, 41}, RouteResult{Route::CmdIdeDma, 100}),
    CaseName);

// Nine rows instead of ten, because the suite is instantiated apart from its base class. That is
// why ShortWriteTest exists as a class of its own.
INSTANTIATE_TEST_SUITE_P(
    Routes, ShortWriteTest,
    ::testing::Values(RouteResult{Route::AtaBuffered, 36}, RouteResult{Route::AtaDirect, 41},
                      RouteResult{Route::ScsiBuffered, 155}, RouteResult{Route::ScsiDirect, 167},
                      RouteResult{Route::CmdIde, 100}, RouteResult{Route::Lsi, 100},
                      RouteResult{Route::AtaBufferedDma, 36}, RouteResult{Route::AtaDirectDma, 41},
                      RouteResult{Route::CmdIdeDma, 100}),
    CaseName);

// ---------------------------------------------------------------------------------------------
// Timeout (virtual clock)

class TimeoutTest : public TransportFixture, public ::testing::WithParamInterface<RouteResult> {};

TEST_P(TimeoutTest, ACommandThatAnswersAfterSixtyOneSecondsOfSixtyTimesOut) {
    DriveAnswer answer;
    // Just over the 60 second limit. The seconds come from the simulated answer, so the test does
    // not really wait.
    answer.seconds = 61;
    Answer(answer);
    EXPECT_EQ(Send(GetParam().route, ReadDmaExt()), GetParam().result);
}

// Pins the boundary: the limit itself is still in time, so the comparison must be strictly greater
// than 60. Together with the 61 second case this catches a change from "greater" to "greater or
// equal".
TEST_P(TimeoutTest, ACommandThatTakesExactlyTheTimeoutPasses) {
    DriveAnswer answer;
    answer.seconds = 60;
    Answer(answer);
    EXPECT_EQ(Send(GetParam().route, ReadDmaExt()), kExecutionPass);
}

// The IDE pass-through is not timed.
INSTANTIATE_TEST_SUITE_P(
    Routes, TimeoutTest,
    ::testing::Values(RouteResult{Route::Ide, 1}, RouteResult{Route::AtaBuffered, 38},
                      RouteResult{Route::AtaDirect, 43}, RouteResult{Route::ScsiBuffered, 157},
                      RouteResult{Route::ScsiDirect, 169}, RouteResult{Route::CmdIde, 102},
                      RouteResult{Route::Lsi, 102}, RouteResult{Route::AtaBufferedDma, 38},
                      RouteResult{Route::AtaDirectDma, 43}, RouteResult{Route::CmdIdeDma, 102}),
    CaseName);

// Plain fixtures for tests that name their routes themselves. TEST_F supplies no parameter, so
// these cases cannot use the parameterised classes.
class TimeoutLinesTest : public TransportFixture {};
class CallOutcomeTest : public TransportFixture {};

TEST_F(TimeoutLinesTest, TheCmdIdeMiniportLogsTheLimitAndTheTimeTakenBetweenItsDumps) {
    for (Route route : {Route::CmdIde, Route::CmdIdeDma}) {
        reply.clear();
        DriveAnswer answer;
        answer.seconds = 61;
        Answer(answer);
        EXPECT_EQ(Send(route, IdentifyDevice()), 102);
        // The order is part of the expectation: registers sent, limit, time taken, registers
        // returned. The registers are dumped even though the command fails with 102, and the
        // status 0x50 shows that the drive itself reported no error.
        const ReplyLog expected = {
            {"Out : CMD=0xec,  FR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0xa0", kWhite},
            {"Timeout Spec. : 60 Sec.", kWhite},
            {"DeviceIoControl Command Time : 61.00 Sec.", kWhite},
            {" In : STS=0x50, ERR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0xa0", kWhite},
        };
        // Fatal on a size mismatch, because the loop below indexes the log by the expected count
        // and would read past a shorter one.
        ASSERT_EQ(reply.size(), expected.size()) << RouteName(route);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(reply[i].text, expected[i].text) << RouteName(route);
            EXPECT_EQ(reply[i].colour, expected[i].colour) << RouteName(route);
        }
    }
}

TEST_F(TimeoutLinesTest, OtherRoutesLogNoTimingLines) {
    DriveAnswer answer;
    answer.seconds = 61;
    Answer(answer);
    // LSI gives the same result, 102, as the CMD_IDE miniport but logs neither the limit nor the
    // time. The extra lines therefore belong to the route, not to the result code.
    EXPECT_EQ(Send(Route::Lsi, IdentifyDevice()), 102);
    for (const auto& line : reply)
        EXPECT_EQ(line.text.rfind("Timeout Spec.", 0), std::string::npos);
}

// The value is rounded to four significant digits first and then printed with two decimals, so
// 123.456 becomes 123.5 and shows as "123.50". Past four integer digits the form turns to an
// exponent: 12345.6 gives "1.235E+04".
TEST(FixedSecondsTest, ShowsFourSignificantDigitsWithTwoDecimals) {
    EXPECT_EQ(transport::FixedSeconds(61.0L), "61.00");
    EXPECT_EQ(transport::FixedSeconds(0.5L), "0.50");
    EXPECT_EQ(transport::FixedSeconds(123.456L), "123.50");
    EXPECT_EQ(transport::FixedSeconds(12345.6L), "1.235E+04");
}

// ---------------------------------------------------------------------------------------------
// Failed call

class CallFailedTest : public TransportFixture,
                       public ::testing::WithParamInterface<RouteResult> {};

TEST_P(CallFailedTest, AFailedCallLogsTheSystemErrorInRedAndReturnsNoRegisters) {
    // Both outputs get a fill the transport would not produce by accident, so that "not written"
    // can be told from "written as zero" after the failed call.
    taskFileOut.fill(0xEE);
    previousTaskFileOut.fill(0xEE);
    DriveAnswer answer;
    answer.callFails = true;
    Answer(answer);

    EXPECT_EQ(Send(GetParam().route, ReadDmaExt()), GetParam().result);
    EXPECT_TRUE(Contains(reply,
                         "Error Code : <1117> -- The request could not be performed because of "
                         "an I/O device error.",
                         kRed));
    EXPECT_EQ(taskFileOut, kUntouched);
    EXPECT_EQ(previousTaskFileOut, kUntouched);
    // A failed call has no returned registers to show, so no line may begin with the " In :" of a
    // dump. Lines for the registers sent are allowed.
    for (const auto& line : reply) EXPECT_NE(line.text.rfind(" In :", 0), 0u) << line.text;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, CallFailedTest,
    ::testing::Values(RouteResult{Route::Ide, 30}, RouteResult{Route::AtaBuffered, 34},
                      RouteResult{Route::AtaDirect, 39}, RouteResult{Route::ScsiBuffered, 153},
                      RouteResult{Route::ScsiDirect, 165}, RouteResult{Route::CmdIde, 98},
                      RouteResult{Route::Lsi, 98}, RouteResult{Route::AtaBufferedDma, 34},
                      RouteResult{Route::AtaDirectDma, 39}, RouteResult{Route::CmdIdeDma, 98}),
    CaseName);

// The handler throws instead of returning false. The exception must not leave the transport, and
// the result is 39, the same number the direct ATA route gives for an ordinary failed call.
TEST_F(CallOutcomeTest, AnExceptionDuringTheCallCountsAsAFailedCall) {
    fake->SetAta(kPath, [](platform::AtaRequest&, platform::AtaResult&, std::uint32_t&) -> bool {
        throw std::runtime_error("driver fault");
    });
    EXPECT_EQ(Send(Route::AtaDirect, ReadDmaExt()), 39);
}

// ---------------------------------------------------------------------------------------------
// ATA status

class StatusErrorTest : public TransportFixture,
                        public ::testing::WithParamInterface<RouteResult> {};

TEST_P(StatusErrorTest, AnErrBitInTheReturnedStatusFailsTheCommand) {
    DriveAnswer answer;
    // 0x51 is the good status 0x50 with ERR, bit 0, added. The data still arrives and the time is
    // fine, so ERR alone must fail the command.
    answer.status = 0x51;
    answer.error = 0x04;
    Answer(answer);
    EXPECT_EQ(Send(GetParam().route, ReadDmaExt()), GetParam().result);
}

// The SCSI and LSI routes are left out because they get no ATA registers back, so an ERR bit never
// reaches them this way. They report drive errors through the SCSI status instead.
INSTANTIATE_TEST_SUITE_P(
    Routes, StatusErrorTest,
    ::testing::Values(RouteResult{Route::Ide, 31}, RouteResult{Route::AtaBuffered, 35},
                      RouteResult{Route::AtaDirect, 40}, RouteResult{Route::CmdIde, 99},
                      RouteResult{Route::AtaBufferedDma, 35}, RouteResult{Route::AtaDirectDma, 40},
                      RouteResult{Route::CmdIdeDma, 99}),
    CaseName);

// ---------------------------------------------------------------------------------------------
// Order of tests: when several fail at once, the transport's first one gives the result.

struct OrderCase {
    Route route;
    std::uint8_t everythingFails;  // slow, ERR, CHECK CONDITION and no data at once
    std::uint8_t slowAndNoData;    // slow and no data only
};

class TestOrderTest : public TransportFixture, public ::testing::WithParamInterface<OrderCase> {
  protected:
    // Always combines lateness with missing data; withStatus adds ERR for the ATA side and CHECK
    // CONDITION with sense for the SCSI side. Each transport reacts only to the status its own
    // interface returns, so one answer serves the whole table.
    std::uint8_t SendFailing(bool withStatus) {
        std::fill(callerBuffer.begin(), callerBuffer.end(), 0x00);
        DriveAnswer answer;
        answer.seconds = 61;
        answer.writesData = false;
        if (withStatus) {
            answer.status = 0x51;
            answer.scsiStatus = 0x02;
            answer.sense = kIllegalRequestSense;
        }
        Answer(answer);
        return Send(GetParam().route, ReadDmaExt());
    }
};

// The second send removes the status errors, which exposes the next test in line. If both numbers
// are the same, the timeout was already judged first.
TEST_P(TestOrderTest, TheFirstFailingTestOfTheRouteGivesTheResult) {
    EXPECT_EQ(SendFailing(true), GetParam().everythingFails);
    EXPECT_EQ(SendFailing(false), GetParam().slowAndNoData);
}

// Read a row as an order. For buffered SCSI, 158 then 157 means status before time, and time
// before the data result 155. Direct ATA gives 43 twice, so time comes first. IDE gives 31 then
// 32: status, then data, with no timeout in between.
INSTANTIATE_TEST_SUITE_P(
    Routes, TestOrderTest,
    ::testing::Values(OrderCase{Route::Ide, 31, 32}, OrderCase{Route::AtaBuffered, 38, 38},
                      OrderCase{Route::AtaDirect, 43, 43}, OrderCase{Route::ScsiBuffered, 158, 157},
                      OrderCase{Route::ScsiDirect, 170, 169}, OrderCase{Route::CmdIde, 102, 102},
                      OrderCase{Route::Lsi, 170, 102}, OrderCase{Route::AtaBufferedDma, 38, 38},
                      OrderCase{Route::AtaDirectDma, 43, 43},
                      OrderCase{Route::CmdIdeDma, 102, 102}),
    [](const auto& info) { return RouteName(info.param.route); });

// TestOrderTest cannot show this on the ATA routes that judge time first, so the command here is
// in time. With ERR and no data together the result must be 35, 40 and 99, not the data results
// 36, 41 and 100.
TEST_F(CallOutcomeTest, StatusErrorComesBeforeMissingDataOnTheAtaRoutes) {
    DriveAnswer answer;
    answer.status = 0x51;
    answer.writesData = false;
    Answer(answer);
    EXPECT_EQ(Send(Route::AtaBuffered, ReadDmaExt()), 35);
    EXPECT_EQ(Send(Route::AtaDirect, ReadDmaExt()), 40);
    EXPECT_EQ(Send(Route::CmdIde, ReadDmaExt()), 99);
}

// ---------------------------------------------------------------------------------------------
// IDENTIFY DEVICE integrity

enum class Block { Sealed, Unsealed, BadChecksum };

struct IdentifyCase {
    std::string name;
    Route route;
    std::uint8_t status;
    Block block;
    std::uint8_t result;
    const char* checksumLine;  // null: no checksum line
};

// A refused block gives the data-missing result of its route, such as 41 for direct ATA. The last
// row differs: its 99 is the status result, because the CMD_IDE route judges ERR before it looks
// at the block, and so logs no checksum either.
const IdentifyCase kIdentifyCases[] = {
    // The ATA transports judge IDENTIFY by its data: with the signature the checksum decides,
    // without it the status.
    {"IdeAcceptsErrWithAValidSignedBlock", Route::Ide, 0x51, Block::Sealed, 1, "Check Sum = 00"},
    {"AtaAcceptsErrWithAValidSignedBlock", Route::AtaBuffered, 0x51, Block::Sealed, 1,
     "Check Sum = 00"},
    {"AtaDirectAcceptsErrWithAValidSignedBlock", Route::AtaDirect, 0x51, Block::Sealed, 1,
     "Check Sum = 00"},
    {"AtaDirectAcceptsAnUnsignedBlockWithoutErr", Route::AtaDirect, 0x50, Block::Unsealed, 1,
     nullptr},
    {"IdeRefusesAnUnsignedBlockWithErr", Route::Ide, 0x51, Block::Unsealed, 32, nullptr},
    {"AtaRefusesAnUnsignedBlockWithErr", Route::AtaBuffered, 0x51, Block::Unsealed, 36, nullptr},
    {"AtaDirectRefusesAnUnsignedBlockWithErr", Route::AtaDirect, 0x51, Block::Unsealed, 41,
     nullptr},
    {"AtaDirectRefusesABadChecksum", Route::AtaDirect, 0x50, Block::BadChecksum, 41,
     "Check Sum = 01"},
    // The SAT and miniport transports require the signature.
    {"ScsiAcceptsAValidSignedBlock", Route::ScsiBuffered, 0x50, Block::Sealed, 1, "Check Sum = 00"},
    {"ScsiDirectAcceptsAValidSignedBlock", Route::ScsiDirect, 0x51, Block::Sealed, 1,
     "Check Sum = 00"},
    {"ScsiRefusesAnUnsignedBlock", Route::ScsiBuffered, 0x50, Block::Unsealed, 155, nullptr},
    {"ScsiDirectRefusesAnUnsignedBlock", Route::ScsiDirect, 0x50, Block::Unsealed, 167, nullptr},
    {"ScsiDirectRefusesABadChecksum", Route::ScsiDirect, 0x50, Block::BadChecksum, 167,
     "Check Sum = 01"},
    {"LsiRefusesAnUnsignedBlock", Route::Lsi, 0x50, Block::Unsealed, 100, nullptr},
    {"CmdIdeAcceptsAValidSignedBlock", Route::CmdIde, 0x50, Block::Sealed, 1, "Check Sum = 00"},
    {"CmdIdeRefusesAnUnsignedBlock", Route::CmdIde, 0x50, Block::Unsealed, 100, nullptr},
    {"CmdIdeRefusesErrEvenForIdentify", Route::CmdIde, 0x51, Block::Sealed, 99, nullptr},
};

class IdentifyIntegrityTest : public TransportFixture,
                              public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(IdentifyIntegrityTest, JudgesTheIdentifyBlockByTheRulesOfItsRoute) {
    const IdentifyCase& c = GetParam();
    DriveAnswer answer;
    answer.status = c.status;
    // The answer is kept in a local so that the delivered bytes can be compared with it after the
    // command.
    answer.data = c.block == Block::Sealed     ? Sealed()
                  : c.block == Block::Unsealed ? Unsealed()
                                               : BadChecksum();
    Answer(answer);

    EXPECT_EQ(Send(c.route, IdentifyDevice()), c.result);
    const auto texts = Texts(reply);
    // Searches by prefix, so that a checksum line with an unexpected value is found as well. An
    // exact search would miss it, and the null case would then pass wrongly.
    const auto checksum = std::find_if(texts.begin(), texts.end(), [](const std::string& text) {
        return text.rfind("Check Sum = ", 0) == 0;
    });
    if (c.checksumLine == nullptr) {
        EXPECT_EQ(checksum, texts.end());
    } else {
        EXPECT_TRUE(Contains(reply, c.checksumLine, kWhite));
    }
    // Acceptance must not alter the block. The comparison reads the device's own buffer, which
    // works because the table holds no DMA variant; those deliver into the caller's buffer.
    if (c.result == kExecutionPass) {
        EXPECT_EQ(Bytes(device.dataInBuffer, device.dataInBuffer + 512), answer.data);
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, IdentifyIntegrityTest, ::testing::ValuesIn(kIdentifyCases),
                         [](const auto& info) { return info.param.name; });

class IdentifyLogTest : public TransportFixture {};

// The block is valid, so the ERR bit alone ends the command. It does so before the checksum and
// before the registers are copied out, which leaves the dump of the registers sent as the single
// line.
TEST_F(IdentifyLogTest, CmdIdeIdentifyWithErrNeitherReturnsNorDumpsTheRegisters) {
    taskFileOut.fill(0xEE);
    DriveAnswer answer;
    answer.status = 0x51;
    answer.data = Sealed();
    Answer(answer);

    EXPECT_EQ(Send(Route::CmdIde, IdentifyDevice()), 99);
    EXPECT_EQ(Texts(reply), (std::vector<std::string>{
                                "Out : CMD=0xec,  FR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, "
                                "DEV=0xa0"}));
    EXPECT_EQ(taskFileOut, kUntouched);
}

// The contrast to the IDENTIFY case above: same result 99, but the registers come back. In a
// returned task file index 0 holds the error register and index 6 the status, which is where 0x04
// and 0x51 appear.
TEST_F(IdentifyLogTest, CmdIdeStatusErrorOfOtherCommandsReturnsAndDumpsTheRegisters) {
    DriveAnswer answer;
    answer.status = 0x51;
    answer.error = 0x04;
    Answer(answer);

    EXPECT_EQ(Send(Route::CmdIde, FlushCache()), 99);
    EXPECT_EQ(taskFileOut[0], 0x04);
    EXPECT_EQ(taskFileOut[6], 0x51);
    EXPECT_TRUE(Contains(
        reply, " In : STS=0x51, ERR=0x04, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0xa0", kWhite));
}

// An unsigned block with ERR set gives the data result 41, not the status result 40. Where a
// failed read on this route dumps both directions, here the registers sent are not logged.
TEST_F(IdentifyLogTest, DmaVariantDumpsOnlyTheReturnedRegistersWhenIdentifyIntegrityFails) {
    DriveAnswer answer;
    answer.status = 0x51;
    answer.data = Unsealed();
    Answer(answer);

    EXPECT_EQ(Send(Route::AtaDirectDma, IdentifyDevice()), 41);
    EXPECT_EQ(Texts(reply), (std::vector<std::string>{
                                " In : STS=0x51, ERR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, "
                                "DEV=0xa0"}));
}

// ---------------------------------------------------------------------------------------------
// Dumps of a passing command

struct DumpCase {
    // The complete log expected from a passing IDENTIFY, so an additional line fails the test just
    // as a missing one does.
    Route route;
    std::vector<std::string> lines;
};

// Kept as strings defined above the table, since the rows copy them while the table is being
// initialised.
const std::string kOutIdentify =
    "Out : CMD=0xec,  FR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0xa0";
// Differs from the line sent in its labels and first value: CMD=0xec becomes STS=0x50, the status
// the drive returned. The remaining registers are expected back unchanged.
const std::string kInReturned =
    " In : STS=0x50, ERR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0xa0";
// A SAT command gets no registers back: the ones sent stand for them.
const std::string kInSent =
    " In : STS=0xec, ERR=0x00, SC=0x00, SN=0x00, CL=0x00, CH=0x00, DEV=0xa0";

// Three routes stay quiet about registers on success and leave just the checksum line. The direct
// SCSI route has no row, because it adds status and sense lines that are checked in ScsiLinesTest.
const DumpCase kDumpCases[] = {
    {Route::Ide, {kOutIdentify, "Check Sum = 00", kInReturned}},
    {Route::AtaBuffered, {"Check Sum = 00"}},
    {Route::AtaDirect, {kOutIdentify, "Check Sum = 00", kInReturned}},
    {Route::ScsiBuffered, {kOutIdentify, "Check Sum = 00", kInSent}},
    {Route::CmdIde, {kOutIdentify, "Check Sum = 00", kInReturned}},
    {Route::Lsi, {kOutIdentify, "Check Sum = 00", kInSent}},
    {Route::AtaBufferedDma, {"Check Sum = 00"}},
    {Route::AtaDirectDma, {"Check Sum = 00"}},
    {Route::CmdIdeDma, {kOutIdentify, "Check Sum = 00", kInReturned}},
};

class PassingDumpTest : public TransportFixture, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(PassingDumpTest, APassingIdentifyLeavesTheDumpsOfItsRoute) {
    DriveAnswer answer;
    answer.data = Sealed();
    Answer(answer);
    EXPECT_EQ(Send(GetParam().route, IdentifyDevice()), kExecutionPass);
    EXPECT_EQ(Texts(reply), GetParam().lines);
    for (const auto& line : reply) EXPECT_EQ(line.colour, kWhite) << line.text;
}

INSTANTIATE_TEST_SUITE_P(Routes, PassingDumpTest, ::testing::ValuesIn(kDumpCases),
                         [](const auto& info) { return RouteName(info.param.route); });

class FailureDumpTest : public TransportFixture {};

// A 48-bit command dumps two register sets where IDENTIFY has a single line. The address is split
// over both: previous 01 12 34 and current 56 78 9a, high to low, make LBA 0x01123456789A. STS and
// ERR exist in the current set only, so the previous ones print as 0x00.
TEST_F(FailureDumpTest, BufferedAtaDumpsSentAndReturnedRegistersOnlyWhenTheCommandFails) {
    DriveAnswer answer;
    answer.status = 0x51;
    answer.error = 0x10;
    Answer(answer);

    for (Route route : {Route::AtaBuffered, Route::AtaBufferedDma, Route::AtaDirectDma}) {
        // One prepared answer serves the three sends, but the log must be emptied each time
        // because the comparison covers all of it.
        reply.clear();
        Send(route, ReadDmaExt());
        EXPECT_EQ(Texts(reply),
                  (std::vector<std::string>{
                      "Out :",
                      "   Previous : CMD=0x00,  FR=0x00, SC=0x00, SN=0x34, CL=0x12, CH=0x01, "
                      "DEV=0x40",
                      "    Current : CMD=0x25,  FR=0x00, SC=0x01, SN=0x9a, CL=0x78, CH=0x56, "
                      "DEV=0x40",
                      " In :",
                      "   Previous : STS=0x00, ERR=0x00, SC=0x00, SN=0x34, CL=0x12, CH=0x01, "
                      "DEV=0x40",
                      "    Current : STS=0x51, ERR=0x10, SC=0x01, SN=0x9a, CL=0x78, CH=0x56, "
                      "DEV=0x40",
                  }))
            << RouteName(route);
    }
}

// ---------------------------------------------------------------------------------------------
// SCSI status and sense

class ScsiStatusTest : public TransportFixture,
                       public ::testing::WithParamInterface<RouteResult> {};

TEST_P(ScsiStatusTest, CheckConditionLogsStatusAndSenseInRed) {
    DriveAnswer answer;
    answer.scsiStatus = 0x02;
    answer.sense = kIllegalRequestSense;
    Answer(answer);

    EXPECT_EQ(Send(GetParam().route, ReadDmaExt()), GetParam().result);
    const auto texts = Texts(reply);
    const auto status = std::find(texts.begin(), texts.end(), "SCSI Status : Check Condition");
    ASSERT_NE(status, texts.end());
    // Makes sure the two lines after the status line exist before they are dereferenced.
    ASSERT_LT(status + 2, texts.end());
    EXPECT_EQ(*(status + 1), "Sense Information : ");
    EXPECT_EQ(*(status + 2), "Fixed format, current;    Sense key: Illegal Request");
    EXPECT_NE(std::find(status, texts.end(), "Raw sense data (in hex):"), texts.end());
    // Every line from the status line to the last sense line is red.
    const std::size_t first = static_cast<std::size_t>(status - texts.begin());
    std::size_t redLines = 0;
    // Counts the unbroken run of red lines from the status line on and stops at the first other
    // colour. At least five are required, so a sense line logged in white in the middle would cut
    // the run short.
    for (std::size_t i = first; i < reply.size() && reply[i].colour == kRed; ++i) ++redLines;
    EXPECT_GE(redLines, 5u);
}

TEST_P(ScsiStatusTest, AStatusWithoutSenseLogsOnlyTheStatusLine) {
    DriveAnswer answer;
    // 0x08 is BUSY, a failure that comes without sense here. The result is the same as for CHECK
    // CONDITION, so the status alone decides and the sense adds only log lines.
    answer.scsiStatus = 0x08;
    Answer(answer);

    EXPECT_EQ(Send(GetParam().route, ReadDmaExt()), GetParam().result);
    EXPECT_TRUE(Contains(reply, "SCSI Status : Busy", kRed));
    for (const auto& line : reply) EXPECT_NE(line.text, "Sense Information : ");
}

// Just the three routes that carry a SCSI status. Buffered SCSI has its own number, 158, while
// direct SCSI and LSI both give 170.
INSTANTIATE_TEST_SUITE_P(Routes, ScsiStatusTest,
                         ::testing::Values(RouteResult{Route::ScsiBuffered, 158},
                                           RouteResult{Route::ScsiDirect, 170},
                                           RouteResult{Route::Lsi, 170}),
                         CaseName);

class ScsiLinesTest : public TransportFixture {
  protected:
    // Fixed-format sense whose additional length covers 64 bytes.
    static Bytes LongSense() {
        Bytes sense(64, 0x00);
        sense[0] = 0x70;
        sense[2] = 0x05;
        // In fixed format the additional length counts the bytes after byte 7, so 56 + 8 = 64
        // covers the whole array. With a smaller value the decoder could stop early and hide how
        // much sense was really read.
        sense[7] = 56;
        sense[12] = 0x24;
        return sense;
    }
    // Measures how much sense was read by counting dump lines: 16 bytes make one line, so 64 bytes
    // give 4 and 32 give 2. It counts from the first raw-data heading to the end of the log, and
    // returns 0 if there is no such heading.
    std::size_t HexLines() const {
        const auto texts = Texts(reply);
        const auto raw = std::find(texts.begin(), texts.end(), "Raw sense data (in hex):");
        if (raw == texts.end()) return 0;
        return static_cast<std::size_t>(
            std::count_if(raw + 1, texts.end(), [](const std::string& text) {
                // Accepts only full dump lines, recognised by their length and four-space indent,
                // so other text after the heading is not counted.
                return text.size() == 60 && text.rfind("    ", 0) == 0;
            }));
    }
};

TEST_F(ScsiLinesTest, DirectScsiLogsStatusAndSenseInWhiteAfterTheInDumpWhenTheStatusIsGood) {
    DriveAnswer answer;
    answer.data = Sealed();
    Answer(answer);

    EXPECT_EQ(Send(Route::ScsiDirect, IdentifyDevice()), kExecutionPass);
    // The first five lines are fixed, and at least one line of sense text must follow them. Fatal,
    // because the next check builds a range from the first five entries.
    ASSERT_GE(reply.size(), 6u);
    EXPECT_EQ(Texts(ReplyLog(reply.begin(), reply.begin() + 5)),
              (std::vector<std::string>{kOutIdentify, "Check Sum = 00", kInSent,
                                        "SCSI Status : Good", "Sense Information : "}));
    for (const auto& line : reply) EXPECT_EQ(line.colour, kWhite) << line.text;
}

// The good status is logged as soon as it has been judged, before the time is. The command then
// fails with 169, the timeout result, but the white lines remain in the log.
TEST_F(ScsiLinesTest, DirectScsiLogsTheGoodStatusAlsoWhenALaterTestFails) {
    DriveAnswer answer;
    answer.seconds = 61;
    Answer(answer);

    EXPECT_EQ(Send(Route::ScsiDirect, ReadDmaExt()), 169);
    EXPECT_TRUE(Contains(reply, "SCSI Status : Good", kWhite));
    EXPECT_TRUE(Contains(reply, "Sense Information : ", kWhite));
}

// The opposite of the direct route: buffered SCSI mentions the status only when it is bad, so a
// passing command must leave no such line.
TEST_F(ScsiLinesTest, BufferedScsiLogsNoStatusLinesWhenTheStatusIsGood) {
    Answer(DriveAnswer{});
    EXPECT_EQ(Send(Route::ScsiBuffered, ReadDmaExt()), kExecutionPass);
    for (const auto& line : reply) EXPECT_EQ(line.text.rfind("SCSI Status", 0), std::string::npos);
}

TEST_F(ScsiLinesTest, SenseIsReadToTheLengthTheCommandAsksFor) {
    DriveAnswer answer;
    answer.scsiStatus = 0x02;
    answer.sense = LongSense();
    Answer(answer);

    EXPECT_EQ(Send(Route::ScsiDirect, IdentifyDevice()), 170);  // IDENTIFY asks for 64 bytes
    EXPECT_EQ(HexLines(), 4u);
    // Needed because HexLines starts at the first heading it finds; without this the lines of both
    // commands would be added together.
    reply.clear();
    EXPECT_EQ(Send(Route::ScsiDirect, ReadDmaExt()), 170);  // READ DMA EXT asks for 32
    EXPECT_EQ(HexLines(), 2u);
}

// IDENTIFY asks for 64 bytes of sense, which gave four dump lines on the direct SCSI route. Here
// the area behind the request holds 32, so the smaller of the two sizes must win and two lines
// remain.
TEST_F(ScsiLinesTest, TheLsiSenseAreaOfThirtyTwoBytesIsNeverReadPast) {
    DriveAnswer answer;
    answer.scsiStatus = 0x02;
    answer.sense = LongSense();
    Answer(answer);

    EXPECT_EQ(Send(Route::Lsi, IdentifyDevice()), 170);
    EXPECT_EQ(HexLines(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Lengths refused before anything is sent

class RefusedLengthTest : public TransportFixture {};

TEST_F(RefusedLengthTest, IdeDataInAbove512BytesFailsSilentlyWithoutSending) {
    AtaCommand command = IdentifyDevice();
    // One byte over the limit. The refusal has its own result, 29, and leaves neither a log line
    // nor a request for the driver.
    command.length = 513;
    EXPECT_EQ(Send(Route::Ide, command), 29);
    EXPECT_TRUE(reply.empty());
    EXPECT_TRUE(fake->Observed().empty());
}

TEST_F(RefusedLengthTest, IdeRefusesDataOutWhichItCannotCarry) {
    // A write buffer is provided so that the refusal can only come from the direction of the
    // transfer and not from a missing buffer.
    ASSERT_TRUE(device.AllocateWriteBuffer(512));
    EXPECT_EQ(Send(Route::Ide, WriteDmaExt()), 33);
    EXPECT_TRUE(fake->Observed().empty());
    EXPECT_TRUE(Contains(reply, "IOCTL_IDE_PASS_THROUGH - No Support Data Out", kRed));
}

// SMART READ LOG-sized transfer of 20,000 bytes.
AtaCommand LargeRead(std::uint32_t length) {
    // The registers follow the task file order, with the command 0xB0 at index 6, the subcommand
    // 0xD5 at index 0, and the 4F C2 key SMART requires in the two higher LBA registers. The
    // length is passed separately and does not follow from the count register, which is 0.
    return {{0xD5, 0x00, 0x00, 0x4F, 0xC2, 0xA0, 0xB0, 0x00},
            {},
            false,
            TransferDirection::In,
            length,
            4,
            32};
}

TEST_F(RefusedLengthTest, BufferedScsiRefusesMoreThan16KiB) {
    EXPECT_EQ(Send(Route::ScsiBuffered, LargeRead(20000)), 162);
    EXPECT_TRUE(fake->Observed().empty());
    // Exactly one line means that the refusal comes before the registers are dumped, as well as
    // before anything is sent.
    EXPECT_EQ(reply.size(), 1u);
    EXPECT_TRUE(Contains(reply, "Data length bigger than 16K", kRed));
}

// The limit itself is allowed: 16384 passes. Reading the length from the executed command shows it
// went out unshortened, and at(0) throws if nothing was executed, so the test cannot pass by
// accident.
TEST_F(RefusedLengthTest, BufferedScsiCarriesExactly16KiB) {
    EXPECT_EQ(Send(Route::ScsiBuffered, LargeRead(16384)), kExecutionPass);
    EXPECT_EQ(fake->ExecutedScsiCommands().at(0).request.length, 16384u);
}

TEST_F(RefusedLengthTest, DirectScsiCarriesADataInOf20000Bytes) {
    EXPECT_EQ(Send(Route::ScsiDirect, LargeRead(20000)), kExecutionPass);
    const Bytes block = OnlyControl().block;
    // Bytes 12 to 15 of the pass-through block hold the transfer length, lowest byte first: 20000
    // is 0x4E20, stored as 20 4E 00 00. The check on the last byte, index 19999, then shows that
    // the data really arrived in full.
    EXPECT_EQ(Bytes(block.begin() + 12, block.begin() + 16), (Bytes{0x20, 0x4E, 0x00, 0x00}));
    EXPECT_EQ(device.dataInBuffer[19999], FakeDataByte(19999));
}

// The 16 KiB limit that direct SCSI does not apply to reads does hold for writes. One byte more is
// refused with 162, the number buffered SCSI uses for the same reason.
TEST_F(RefusedLengthTest, DirectScsiRefusesADataOutAbove16KiBInsteadOfSendingItShort) {
    AtaCommand command = WriteDmaExt();
    command.length = 16385;
    ASSERT_TRUE(device.AllocateWriteBuffer(16385));
    EXPECT_EQ(Send(Route::ScsiDirect, command), 162);
    EXPECT_TRUE(fake->Observed().empty());
    EXPECT_TRUE(Contains(reply, "Data length bigger than 16K", kRed));

    command.length = 16384;
    EXPECT_EQ(Send(Route::ScsiDirect, command), kExecutionPass);
    // The accepted command is the first one executed, which confirms again that the refused one
    // never reached the drive.
    EXPECT_EQ(fake->ExecutedScsiCommands().at(0).dataOut.size(), 16384u);
}

TEST_F(RefusedLengthTest, ALengthThatWouldWrapTheRequestSizeIsRefusedBeforeSending) {
    AtaCommand command = ReadDmaExt();
    // Only 16 below the 32-bit limit: adding a header of 16 bytes or more would wrap the total to
    // a tiny number, and the buffer would be far too small for the length it claims. The size must
    // be checked before the sum is used.
    command.length = 0xFFFFFFF0u;
    for (Route route : {Route::AtaBuffered, Route::CmdIde, Route::Lsi}) {
        EXPECT_EQ(Send(route, command), 137) << RouteName(route);
    }
    EXPECT_TRUE(fake->Observed().empty());
}

TEST_F(RefusedLengthTest, DmaVariantsWithoutACallerBufferFailBeforeSending) {
    for (Route route : {Route::AtaBufferedDma, Route::AtaDirectDma, Route::CmdIdeDma}) {
        DiskDevice::TransportArgs args = ArgsFor(ReadDmaExt(), route);
        // ArgsFor prepares complete arguments, so the pointer is removed afterwards. These
        // variants have no buffer of their own to fall back on, so they fail with 105 and log
        // nothing.
        args.callerBuffer = nullptr;
        EXPECT_EQ(Send(route, args), 105) << RouteName(route);
    }
    EXPECT_TRUE(fake->Observed().empty());
    EXPECT_TRUE(reply.empty());
}

// ---------------------------------------------------------------------------------------------
// Data and task files handed back

struct ReturnCase {
    // The two register sets a caller should see after a passing read. An 0xEE in a row marks a
    // byte that the route must leave as the caller had it.
    Route route;
    TaskFile current;
    TaskFile previous;
};

// The drive answers current {00 11 22 33 44 40 50 00} and previous {55 66 77 88 99 00 00 00};
// the outputs start as EE.
const ReturnCase kReturnCases[] = {
    // Only the current registers come back through the IDE pass-through.
    {Route::Ide,
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x40, 0x50, 0x00},
     {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
    {Route::AtaBuffered,
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x40, 0x50, 0x00},
     {0x55, 0x66, 0x77, 0x88, 0x99, 0x00, 0x00, 0x00}},
    {Route::AtaDirect,
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x40, 0x50, 0x00},
     {0x55, 0x66, 0x77, 0x88, 0x99, 0x00, 0x00, 0x00}},
    {Route::AtaDirectDma,
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x40, 0x50, 0x00},
     {0x55, 0x66, 0x77, 0x88, 0x99, 0x00, 0x00, 0x00}},
    // SAT: the registers sent.
    {Route::ScsiBuffered,
     {0x00, 0x01, 0x9A, 0x78, 0x56, 0x40, 0x25, 0x00},
     {0x00, 0x00, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00}},
    {Route::ScsiDirect,
     {0x00, 0x01, 0x9A, 0x78, 0x56, 0x40, 0x25, 0x00},
     {0x00, 0x00, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00}},
    {Route::Lsi,
     {0x00, 0x01, 0x9A, 0x78, 0x56, 0x40, 0x25, 0x00},
     {0x00, 0x00, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00}},
    // "CMD_IDE ": only the registers the request carries; the other bytes stay.
    {Route::CmdIde,
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x40, 0x50, 0xEE},
     {0x55, 0x66, 0x77, 0x88, 0x99, 0xEE, 0xEE, 0xEE}},
    {Route::CmdIdeDma,
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x40, 0x50, 0xEE},
     {0x55, 0x66, 0x77, 0x88, 0x99, 0xEE, 0xEE, 0xEE}},
};

class ReturnedTaskFileTest : public TransportFixture,
                             public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ReturnedTaskFileTest, HandsBackTheRegistersItsInterfaceReturns) {
    taskFileOut.fill(0xEE);
    previousTaskFileOut.fill(0xEE);
    DriveAnswer answer;
    // Each register gets a value of its own, so swapped or shifted registers show up. The status
    // at index 6 has to be 0x50, because with ERR set the command would fail before this could be
    // checked.
    answer.current = TaskFile{0x00, 0x11, 0x22, 0x33, 0x44, 0x40, 0x50, 0x00};
    answer.previous = TaskFile{0x55, 0x66, 0x77, 0x88, 0x99, 0x00, 0x00, 0x00};
    Answer(answer);

    EXPECT_EQ(Send(GetParam().route, ReadDmaExt()), kExecutionPass);
    EXPECT_EQ(taskFileOut, GetParam().current);
    EXPECT_EQ(previousTaskFileOut, GetParam().previous);
}

INSTANTIATE_TEST_SUITE_P(Routes, ReturnedTaskFileTest, ::testing::ValuesIn(kReturnCases),
                         [](const auto& info) { return RouteName(info.param.route); });

class DataDeliveryTest : public TransportFixture, public ::testing::WithParamInterface<Route> {};

TEST_P(DataDeliveryTest, DeliversExactlyTheRequestedBytesAndNothingBeyond) {
    const Route route = GetParam();
    // Twice the size of the read, so there is known memory behind the 512 bytes to check. Sending
    // must leave this larger allocation in place for the second half to keep its fill.
    ASSERT_TRUE(device.AllocateReadBuffer(1024));
    std::fill(device.dataInBuffer, device.dataInBuffer + 1024, 0x77);
    Answer(DriveAnswer{});

    EXPECT_EQ(Send(route, ReadDmaExt()), kExecutionPass);
    Bytes expected(512);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = FakeDataByte(i);
    // Asks for the address only after the command, and gets the buffer the route delivers to: the
    // caller's for the DMA variants, the device's for the others.
    const std::uint8_t* data = Delivered(route);
    EXPECT_EQ(Bytes(data, data + 512), expected);
    // The two buffers carry different fills, 0x5A in the caller's and 0x77 in the device's, so the
    // expected tail depends on the route. A transport that copied its whole block, or rounded the
    // length up, would overwrite it.
    const std::uint8_t untouched = InfoOf(route).dma ? 0x5A : 0x77;
    EXPECT_EQ(Bytes(data + 512, data + 1024), Bytes(512, untouched));
}

// Runs over the full list of routes instead of a table, because the expected data is the same for
// each and only the place of delivery differs.
INSTANTIATE_TEST_SUITE_P(Routes, DataDeliveryTest, ::testing::ValuesIn(kAllRoutes),
                         [](const auto& info) { return RouteName(info.param); });

}  // namespace
