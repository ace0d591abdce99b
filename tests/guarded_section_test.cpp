// The guard of the media tests' sections, the one place that turns an exception into a
// section's red lines: the class and message of a std::exception, the thread's error text, what
// passes through the drive object, and the sections whose exceptions no input raises
// ("(CalData)", "(Summary)", "(RdtData)", "(SaveLog-Open)", "Variable Initialization", the
// "Module-..." sections) named as their lines read.
#include "disklib/media_tests/guarded_section.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "platform/platform.h"
#include "tests/support/sim_fixture.h"

namespace {

constexpr const char* kAccessDenied = "Error Code : <5> -- Access is denied.";

class GuardedSectionTest : public testsupport::SimMachineFixture {
  protected:
    void SetUp() override { ASSERT_NE(UseMachineText(R"({"disks": []})"), nullptr); }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const _MESSAGE_REPLY& line : log) {
            EXPECT_EQ(line.colour, kColourError) << line.text;
            texts.push_back(line.text);
        }
        return texts;
    }

    DiskDevice device{""};
    ReplyLog log;
};

TEST_F(GuardedSectionTest, AStdExceptionGivesTheSectionsTwoLinesThroughTheDriveObject) {
    const std::string names[] = {
        "DiskDevice-SeqWrite(CalData)",
        "DiskDevice-RandomRead(Summary)",
        "DiskDevice-SeqWrite(RdtData)",
        "DiskDevice-RandomRead(SaveLog-Open)",
        "DiskDevice-RandWrite(Variable Initialization)",
        "DiskDevice-SeqWrite(Module-LogHist)",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        log.clear();
        platform::SetLastError(5);
        const bool ran = RunGuarded(device, log, {name},
                                    [] { throw std::length_error("vector::_M_default_append"); });
        EXPECT_FALSE(ran);
        const std::vector<std::string> expected = {
            name + " VCL Exception Error : std::length_error - vector::_M_default_append",
            name + " Exception Error : " + kAccessDenied};
        EXPECT_EQ(Texts(), expected);
        EXPECT_EQ(device.lastMessage.text, expected[1]);
        EXPECT_EQ(device.lastErrorText, kAccessDenied);
    }
}

TEST_F(GuardedSectionTest, OtherExceptionsAndTheFrontEndsFormFollowTheirFlags) {
    struct Case {
        const char* name;
        GuardedSection section;
        bool stdException;
        std::vector<std::string> lines;
        const char* lastErrorText;  // after the guard; the drive object's text was "before"
    };
    // A vector, not an array: GCC 12 at -O3 takes the array's last section name for uninitialised
    // when it destroys the array (-Wmaybe-uninitialized).
    const std::vector<Case> cases = {
        {"no std::exception: the second line only",
         {"DiskDevice-SeqWrite(Summary)"},
         false,
         {std::string("DiskDevice-SeqWrite(Summary) Exception Error : ") + kAccessDenied},
         kAccessDenied},
        {"no std::exception, no line asked for",
         {"DiskDevice-SeqWrite(CalData)", false},
         false,
         {},
         "before"},
        {"a front end's open helper leaves the drive object alone",
         {"CommandRunner-SeqRead(CreateFile)", true, false},
         true,
         {"CommandRunner-SeqRead(CreateFile) VCL Exception Error : std::runtime_error - gone",
          std::string("CommandRunner-SeqRead(CreateFile) Exception Error : ") + kAccessDenied},
         "before"},
        {"a front end: both lines through the drive object",
         {"CommandRunner-SeqWrite", true, true, true},
         true,
         {"CommandRunner-SeqWrite VCL Exception Error : std::runtime_error - gone",
          std::string("CommandRunner-SeqWrite Exception Error : ") + kAccessDenied},
         kAccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        device.lastErrorText = "before";
        platform::SetLastError(5);
        const bool ran = RunGuarded(device, log, c.section, [&] {
            if (c.stdException) throw std::runtime_error("gone");
            throw 42;
        });
        EXPECT_FALSE(ran);
        EXPECT_EQ(Texts(), c.lines);
        EXPECT_EQ(device.lastErrorText, c.lastErrorText);
    }
}

TEST_F(GuardedSectionTest, ABodyThatEndsNormallyLeavesTheLogAlone) {
    int runs = 0;
    EXPECT_TRUE(RunGuarded(device, log, {"DiskDevice-SeqWrite(RdtData)"}, [&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(log.empty());
}

}  // namespace
