// An operation on a drive named by its path: opened, run, closed whatever happens, each failure
// with its own lines and result.
#include "disklib/drive/open_query_close.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "tests/support/fake_backend.h"

namespace {

constexpr const char* kDrive = "\\\\.\\PhysicalDrive3";
// The query lambda returns this value, so a result of 42 shows that the query's own answer was
// passed on.
constexpr std::uint8_t kQueryResult = 42;

// A backend whose open of one path raises an exception, as a failing system layer may.
class ThrowingOpenBackend : public testsupport::FakeBackend {
  public:
    std::unique_ptr<platform::Device> Open(const std::string& path, std::uint32_t access,
                                           std::uint32_t share, std::uint32_t& error) override {
        if (path == kDrive) {
            // The code is set before the throw because the expected line "O : Error Code : <5>"
            // takes its 5 from the last error.
            platform::SetLastError(platform::ERROR_ACCESS_DENIED);
            throw std::runtime_error("open failed");
        }
        return FakeBackend::Open(path, access, share, error);
    }
};

enum class Drive { Opens, Missing, OpenThrows };
enum class Query { Answers, Throws };

struct Case {
    const char* name;
    Drive drive;
    Query query;
    // Start of the line logged when the query throws. An empty text means that no line is logged,
    // while the result is still kExceptionOccur.
    std::string queryException;
    std::uint8_t result;
    bool queryRan;
    // Each expected line's start; the system's error text may follow.
    std::vector<std::string> lines;
};

// The order of the lines matters as well as their text. A missing drive expects seven: the line
// already in the log, four CreateFile lines, the retry count and the device path.
std::vector<Case> Cases() {
    const std::string deviceLine = std::string("Device Path : ") + kDrive;
    // A drive that does not open adds to what the log held.
    const std::string before = "left from before";
    return {
        {"AnsweringDriveGivesTheQueryResult",
         Drive::Opens,
         Query::Answers,
         "Q : ",
         kQueryResult,
         true,
         {"answered"}},
        {"QueryExceptionIsOneLineThroughTheDrive",
         Drive::Opens,
         Query::Throws,
         "Q : ",
         kExceptionOccur,
         true,
         {"answered", "Q : "}},
        {"QueryExceptionWithoutTextLeavesNoLine",
         Drive::Opens,
         Query::Throws,
         "",
         kExceptionOccur,
         true,
         {"answered"}},
        {"MissingDriveGivesTheOpenLinesAndResult",
         Drive::Missing,
         Query::Answers,
         "Q : ",
         kOpenDeviceFailed,
         false,
         {before, "CreateFile ", "CreateFile ", "CreateFile ", "CreateFile ",
          "CreateFile Retry Count : 3", deviceLine}},
        {"OpenExceptionGivesItsLineAndThePath",
         Drive::OpenThrows,
         Query::Answers,
         "Q : ",
         kExceptionOccur,
         false,
         {before, "O : Error Code : <5>", deviceLine}},
    };
}

TEST(OpenQueryClose, EachOutcomeHasItsResultAndLinesAndTheDriveIsClosed) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Both branches convert to a pointer to FakeBackend, so AddDevice and LiveDevices work on
        // either kind.
        auto backend = c.drive == Drive::OpenThrows ? std::make_shared<ThrowingOpenBackend>()
                                                    : std::make_shared<testsupport::FakeBackend>();
        testsupport::ScopedBackend installed(backend);
        // In the Missing case the path is left unregistered, and that is what makes the open fail.
        if (c.drive == Drive::Opens) backend->AddDevice(kDrive);

        DiskDevice device("");
        // The old line tells two behaviours apart: a successful open clears it before the query
        // runs, and a failed open appends after it.
        ReplyLog reply{{"left from before", kColourError}};
        bool ran = false;
        const std::uint8_t result =
            OpenQueryClose(device, kDrive, reply, 0.0, {"O : ", c.queryException},
                           [&](platform::HANDLE handle) -> std::uint8_t {
                               ran = true;
                               EXPECT_NE(handle, platform::INVALID_HANDLE_VALUE);
                               // The open leaves an empty log to the query.
                               EXPECT_TRUE(reply.empty());
                               reply.push_back({"answered", kColourNormal});
                               // The throw comes after the line is pushed, so "answered" must
                               // survive the exception and stand before the exception's line.
                               if (c.query == Query::Throws) throw std::runtime_error("query");
                               return kQueryResult;
                           });

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(ran, c.queryRan);
        // Checked after every outcome, including a query that threw: no device may still be open.
        EXPECT_EQ(backend->LiveDevices(), 0);
        std::vector<std::string> starts;
        for (std::size_t i = 0; i < reply.size(); ++i) {
            const std::string& text = reply[i].text;
            // Each line is cut to the length of its expected start, so a line beginning
            // "CreateFile " is compared by 11 characters. Lines beyond the expected ones are kept
            // whole, which makes the vectors differ and shows the surplus text.
            starts.push_back(i < c.lines.size() ? text.substr(0, c.lines[i].size()) : text);
        }
        EXPECT_EQ(starts, c.lines);
        // A logged query exception must also be the device's last message, made of the given
        // prefix followed by the device's error text.
        if (c.query == Query::Throws && !c.queryException.empty()) {
            EXPECT_EQ(device.lastMessage.text, reply.back().text);
            EXPECT_EQ(device.lastMessage.text, c.queryException + device.lastErrorText);
        }
    }
}

}  // namespace
