// What the scan page says of a file it left alone at its test file's name, of its own test file
// it could not delete, of a test file another scan uses, and of what it did with an earlier scan's
// leftovers: every kind in every language block, each naming the file as the test names it and
// saying what to do, with no character that steers the layout; where the file is on this machine
// is given apart, for the box's field.
#include "toolbox/scan_refusal_text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "desktop/string_table.h"
#include "tests/support/layout_marks.h"

namespace {

using Kind = TestFileRefusal::Kind;

constexpr Kind kKinds[] = {Kind::NotOurs,           Kind::LeftByStoppedScan,
                           Kind::Uncertain,         Kind::Undeleted,
                           Kind::UndeletedLeftover, Kind::NotRecorded,
                           Kind::VolumeFull,        Kind::InUse,
                           Kind::LeftoverGivenBack, Kind::LeftoverKept,
                           Kind::LeftoverDeleted,   Kind::LeftoverElsewhere};

const QString kTestName = QStringLiteral("E:\\Test.tmp");

const QString kRecords = QStringLiteral("/var/lib/tarvolin/test-files");

// A refusal of E:\Test.tmp, a mount point at /media/user/STICK; no host path: the letter alone.
TestFileRefusal Refusal(Kind kind, const std::string& hostPath = "/media/user/STICK/Test.tmp") {
    return {kind, "E:\\Test.tmp", hostPath,
            "File Path : E:\\Test.tmp - not a test file of this program, left as it is : move it "
            "elsewhere, then start the test again",
            kind == Kind::NotRecorded ? "/var/lib/tarvolin/test-files" : ""};
}

TEST(ScanRefusalText, EveryBlockHasItsOwnTextForEveryKindNamingTheFileAsTheTestNamesIt) {
    std::set<QString> texts;
    for (const std::uint16_t block : desktop::kLanguageBlocks) {
        SCOPED_TRACE(block);
        for (const Kind kind : kKinds) {
            const QString text = toolbox::TestFileRefusalText(block, Refusal(kind));
            EXPECT_EQ(text.count(kTestName), 1) << text.toStdString();
            // Where it is on this machine is the box's field, not a part of the sentence.
            EXPECT_FALSE(text.contains(QStringLiteral("/media/"))) << text.toStdString();
            // Nothing the user would copy with the text steers its layout.
            EXPECT_FALSE(testsupport::HoldsLayoutMarks(text)) << text.toStdString();
            // The folder of the records, where it is named, as it is.
            EXPECT_EQ(text.contains(kRecords), kind == Kind::NotRecorded) << text.toStdString();
            EXPECT_FALSE(text.contains(QLatin1Char('%')));
            if (kind == Kind::NotOurs) {
                EXPECT_TRUE(text.contains(QStringLiteral("Tarvolin"))) << "the name stays";
            }
            texts.insert(text);
        }
    }
    EXPECT_EQ(texts.size(), std::size(kKinds) * desktop::kLanguageBlocks.size())
        << "no block reads another's, no kind another's";
}

TEST(ScanRefusalText, TheFileWhereItIsOnThisMachineIsTheFieldToCopyWhenKnown) {
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        // A file not made for want of its record: the folder of the records is what to act on.
        const bool records = kind == Kind::NotRecorded;
        EXPECT_EQ(toolbox::TestFileOnThisMachine(Refusal(kind)).toStdString(),
                  records ? kRecords.toStdString() : "/media/user/STICK/Test.tmp");
        EXPECT_EQ(toolbox::TestFileOnThisMachine(Refusal(kind, "")).isEmpty(), !records);
        for (const std::uint16_t block : desktop::kLanguageBlocks)
            EXPECT_EQ(toolbox::TestFileRefusalText(block, Refusal(kind, "")),
                      toolbox::TestFileRefusalText(block, Refusal(kind)))
                << block;
    }
}

TEST(ScanRefusalText, EnglishSaysWhichFileAndWhatToDoAndServesABaseWithoutABlock) {
    const auto notOurs = [](const QString& name) {
        return QStringLiteral("The scan did not write its test file ") + name +
               QStringLiteral(
                   ": a file that Tarvolin did not make already has this name, and it was "
                   "left as it is. Move it elsewhere, then start the scan again.");
    };
    const auto left = [](const QString& name) {
        return name + QStringLiteral(
                          " was left by an earlier scan that was stopped, and has "
                          "changed since, so it was left as it is. Delete it or "
                          "move it elsewhere, then start the scan again.");
    };
    for (const std::uint16_t base :
         {std::uint16_t{30000}, std::uint16_t{0}, std::uint16_t{36000}}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(toolbox::TestFileRefusalText(base, Refusal(Kind::NotOurs)), notOurs(kTestName));
        EXPECT_EQ(toolbox::TestFileRefusalText(base, Refusal(Kind::LeftByStoppedScan)),
                  left(kTestName));
    }
    EXPECT_TRUE(toolbox::TestFileRefusalText(30000, Refusal(Kind::None)).isEmpty());
}

TEST(ScanRefusalText, EnglishSaysWhatIsKnownOfAFileItCannotTellAndOfOneItCouldNotDelete) {
    EXPECT_EQ(toolbox::TestFileRefusalText(30000, Refusal(Kind::Uncertain)),
              kTestName +
                  QStringLiteral(" may be a test file that an earlier scan could not finish, or a "
                                 "file of yours: Tarvolin cannot tell, so it was left as it is. "
                                 "Move it elsewhere, then start the scan again."));
    EXPECT_EQ(toolbox::TestFileRefusalText(30000, Refusal(Kind::Undeleted)),
              QStringLiteral("The scan could not delete its test file ") + kTestName +
                  QStringLiteral(", so it is still on the volume. Delete it yourself."));
}

TEST(ScanRefusalText, EnglishSaysWhoseFileStaysWhereTheRecordsAreAndThatTheDriveIsNotAtFault) {
    EXPECT_EQ(toolbox::TestFileRefusalText(30000, Refusal(Kind::UndeletedLeftover)),
              QStringLiteral("The scan could not delete ") + kTestName +
                  QStringLiteral(", a test file that an earlier scan left and this scan took "
                                 "over, so it is still on the volume. Delete it yourself."));
    EXPECT_EQ(toolbox::TestFileRefusalText(30000, Refusal(Kind::NotRecorded)),
              QStringLiteral("The scan did not write its test file ") + kTestName +
                  QStringLiteral(": Tarvolin could not write its record of the file in ") +
                  kRecords +
                  QStringLiteral(". Free some space on that folder's volume, then start the "
                                 "scan again."));
    EXPECT_EQ(toolbox::TestFileRefusalText(30000, Refusal(Kind::VolumeFull)),
              QStringLiteral("The scan stopped writing its test file ") + kTestName +
                  QStringLiteral(": another program took the free space of its volume during "
                                 "the scan. This is no fault of the drive. Free some space on "
                                 "the volume, then start the scan again."));
}

TEST(ScanRefusalText, EnglishSaysWhatBecameOfAnEarlierScansLeftoversAndOfATestFileInUse) {
    struct Case {
        Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {Kind::InUse,
         "Another scan of Tarvolin is using the test file E:\\Test.tmp, so this scan did not write "
         "it. Start the scan again once that scan has ended."},
        {Kind::LeftoverGivenBack,
         "An earlier scan was stopped while it deleted its test file E:\\Test.tmp, and had taken a "
         "file that is not its own from that name. Tarvolin has given it back: it is now at the "
         "place shown below."},
        {Kind::LeftoverKept,
         "An earlier scan was stopped while it deleted its test file E:\\Test.tmp, and had taken a "
         "file that is not its own from that name. Tarvolin could not give it back, as that name "
         "and every name beside it are taken: it is kept at the place shown below until a later "
         "scan gives it back. Free the name, then start the scan again."},
        {Kind::LeftoverDeleted,
         "An earlier scan was stopped while it deleted its test file E:\\Test.tmp. Tarvolin has "
         "now deleted that file."},
        {Kind::LeftoverElsewhere,
         "An earlier scan was stopped while it deleted its test file E:\\Test.tmp, which someone "
         "has since given another name: it is at the place shown below. Delete it yourself."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(toolbox::TestFileRefusalText(30000, Refusal(c.kind)).toStdString(), c.text);
    }
}

// A leftover given back or deleted asks nothing of the user: only those boxes inform.
TEST(ScanRefusalText, OnlyALeftoverGivenBackOrDeletedIsToldInAnInformationBox) {
    for (const Kind kind : kKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        const bool nothingToDo = kind == Kind::LeftoverGivenBack || kind == Kind::LeftoverDeleted;
        EXPECT_EQ(toolbox::TestFileBoxKind(Refusal(kind)),
                  nothingToDo ? kMessageInformation : kMessageError);
    }
}

TEST(ScanRefusalText, TheToolTipNamesTheFileAsTheMessageDoesAndKeepsTheRestOfTheLine) {
    EXPECT_EQ(toolbox::TestFileRefusalToolTip(Refusal(Kind::NotOurs)).toStdString(),
              "File Path : E:\\Test.tmp (/media/user/STICK/Test.tmp) - not a test file of this "
              "program, left as it is : move it elsewhere, then start the test again");
    EXPECT_EQ(toolbox::TestFileRefusalToolTip(Refusal(Kind::NotOurs, "")).toStdString(),
              "File Path : E:\\Test.tmp - not a test file of this program, left as it is : move "
              "it elsewhere, then start the test again");
    EXPECT_EQ(
        toolbox::TestFileRefusalToolTip(
            {Kind::InUse, "E:\\Test.tmp", "/media/user/STICK/Test.tmp",
             "File Path : E:\\Test.tmp - another scan of this program is using it : not made"})
            .toStdString(),
        "File Path : E:\\Test.tmp (/media/user/STICK/Test.tmp) - another scan of this program "
        "is using it : not made");
}

// A leftover's place on this machine is where that thing is now, not the file the test names: the
// tip keeps the line, which says where it went, rather than pin that place on E:\Test.tmp.
TEST(ScanRefusalText, TheToolTipOfALeftoversNoteIsItsLineAsItIs) {
    const std::string line =
        "File Path : E:\\Test.tmp - a file an earlier scan took from this name, as it was stopped "
        "while it deleted its test file, was given back : it is now /media/user/STICK/Test (2).tmp";
    for (const Kind kind : {Kind::LeftoverGivenBack, Kind::LeftoverKept, Kind::LeftoverDeleted,
                            Kind::LeftoverElsewhere}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const TestFileRefusal note{kind, "E:\\Test.tmp", "/media/user/STICK/Test (2).tmp", line};
        EXPECT_EQ(toolbox::TestFileRefusalToolTip(note).toStdString(), line);
    }
}

}  // namespace
