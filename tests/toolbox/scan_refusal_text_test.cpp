// What the scan page says of a file it left alone at its test file's name: both kinds in every
// language block, each naming the file, kept whole and left to right, and saying what to do.
#include "toolbox/scan_refusal_text.h"

#include <gtest/gtest.h>

#include <set>

#include "desktop/string_table.h"

namespace {

using Kind = TestFileRefusal::Kind;

const QString kPath = QStringLiteral("E:\\Test.tmp");
const QString kIsolatedPath = QChar(0x2066) + kPath + QChar(0x2069);

TEST(ScanRefusalText, EveryBlockHasItsOwnTextForBothKindsNamingTheFile) {
    std::set<QString> texts;
    for (const std::uint16_t block : desktop::kLanguageBlocks) {
        SCOPED_TRACE(block);
        const QString notOurs = toolbox::TestFileRefusalText(block, Kind::NotOurs, kPath);
        const QString left = toolbox::TestFileRefusalText(block, Kind::LeftByStoppedScan, kPath);
        EXPECT_TRUE(notOurs.contains(kIsolatedPath)) << notOurs.toStdString();
        EXPECT_TRUE(left.contains(kIsolatedPath)) << left.toStdString();
        EXPECT_FALSE(notOurs.contains(QLatin1Char('%')));
        EXPECT_TRUE(notOurs.contains(QStringLiteral("Tarvolin"))) << "the name stays";
        texts.insert(notOurs);
        texts.insert(left);
    }
    EXPECT_EQ(texts.size(), 2 * desktop::kLanguageBlocks.size()) << "no block reads another's";
}

TEST(ScanRefusalText, EnglishSaysWhichFileAndWhatToDoAndServesABaseWithoutABlock) {
    const QString notOurs =
        QStringLiteral("The scan did not write its test file ") + kIsolatedPath +
        QStringLiteral(
            ": a file that Tarvolin did not make already has this name, and it was "
            "left as it is. Move it elsewhere, then start the scan again.");
    const QString left =
        kIsolatedPath + QStringLiteral(
                            " was left by an earlier scan that was stopped, and has "
                            "changed since, so it was left as it is. Delete it or "
                            "move it elsewhere, then start the scan again.");
    for (const std::uint16_t base :
         {std::uint16_t{30000}, std::uint16_t{0}, std::uint16_t{36000}}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(toolbox::TestFileRefusalText(base, Kind::NotOurs, kPath), notOurs);
        EXPECT_EQ(toolbox::TestFileRefusalText(base, Kind::LeftByStoppedScan, kPath), left);
    }
    EXPECT_TRUE(toolbox::TestFileRefusalText(30000, Kind::None, kPath).isEmpty());
}

}  // namespace
