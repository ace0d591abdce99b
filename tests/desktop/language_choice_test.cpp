/*
 * Tests the path from a 16-bit language identifier to what the user gets: ChooseLanguage yields a
 * text block number, a registration folder and the full registration address, and the block number
 * then drives the layout rules for grid columns and the scan caption. Tables of cases go through
 * ExpectChoices, while a sweep over the whole identifier range ties the choice to kLanguageBlocks
 * and the string table. The server part of the address comes from the caller or from
 * TARVOLIN_SERVER, which is process-wide state, so the test that changes it puts the old value
 * back.
 */
#include "desktop/language_choice.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <set>

#include "desktop/maker_site.h"
#include "desktop/string_table.h"

namespace {

using namespace desktop;
using namespace Qt::StringLiterals;

struct Case {
    std::uint16_t languageId;
    std::uint16_t languageBase;
    const char* folder;
};

// Pads to four upper-case digits, so 0x404 prints as 0x0404 and a failure can be searched for in
// the tables below.
std::string Hex(std::uint16_t id) {
    return QString::asprintf("0x%04X", id).toStdString();
}

// Uses EXPECT throughout, so one wrong row does not hide the rows after it; the trace names the
// identifier that failed.
void ExpectChoices(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE("language identifier " + Hex(c.languageId));
        // Passing the server keeps the expected address independent of TARVOLIN_SERVER, which the
        // one-argument call follows.
        const desktop::LanguageChoice choice =
            desktop::ChooseLanguage(c.languageId, u"http://reg.test"_s);
        EXPECT_EQ(choice.languageBase, c.languageBase);
        EXPECT_EQ(choice.registrationFolder.toStdString(), c.folder);
        // The address ends in a bare question mark, ready for a query such as sn=S1 to be
        // appended.
        EXPECT_EQ(choice.registrationUrl.toStdString(),
                  std::string("http://reg.test") + c.folder + "registration.asp?");
    }
}

// All these identifiers share the low byte 0x04, so that byte alone cannot tell the blocks apart.
// An identifier outside the two Chinese groups, such as 0x0104, falls back to English.
TEST(LanguageChoice, ChineseIsChosenByTheWholeIdentifier) {
    ExpectChoices({
        {0x0404, 31000, "/tw/"},  // Taiwan
        {0x0C04, 31000, "/tw/"},  // Hong Kong
        {0x7C04, 31000, "/tw/"},  // traditional, neutral
        {0x0804, 32000, "/cn/"},  // PRC
        {0x0004, 32000, "/cn/"},  // simplified, neutral
        {0x7804, 32000, "/cn/"},  // Chinese, neutral
        {0x1004, 30000, "/en/"},  // Singapore reads English
        {0x1404, 30000, "/en/"},  // Macao reads English
        {0x0104, 30000, "/en/"},
    });
}

// The high byte is ignored: 0x0111 & 0xFF is 0x11, the same as for 0x0411, so both give block
// 33000. Block and folder are separate results, as Czech has its own texts but uses the /en/ page.
TEST(LanguageChoice, OtherLanguagesAreChosenByTheLowEightBits) {
    ExpectChoices({
        {0x0405, 46000, "/en/"},  // Czech
        {0x0406, 34000, "/da/"},  // Danish
        {0x0407, 38000, "/de/"},  // German
        {0x0807, 38000, "/de/"},  // German, Switzerland
        {0x0C07, 38000, "/de/"},  // German, Austria
        {0x040A, 44000, "/en/"},  // Spanish, traditional sort
        {0x0C0A, 44000, "/en/"},  // Spanish, Spain
        {0x080A, 44000, "/en/"},  // Spanish, Mexico
        {0x040C, 37000, "/fr/"},  // French
        {0x0C0C, 37000, "/fr/"},  // French, Canada
        {0x0410, 39000, "/en/"},  // Italian
        {0x0411, 33000, "/jp/"},  // Japanese
        {0x0412, 49000, "/en/"},  // Korean
        {0x0413, 35000, "/nl/"},  // Dutch
        {0x0813, 35000, "/nl/"},  // Dutch, Belgium
        {0x0415, 41000, "/pl/"},  // Polish
        {0x0416, 42000, "/en/"},  // Portuguese, Brazil
        {0x0816, 42000, "/en/"},  // Portuguese, Portugal
        {0x0419, 43000, "/ru/"},  // Russian
        {0x0111, 33000, "/jp/"},  // only the low 8 bits count
    });
}

// Arabic has a block of its own, yet its identifiers must give 30000. The last two rows are the
// ends of the identifier range.
TEST(LanguageChoice, EnglishArabicAndAllOtherLanguagesReadEnglish) {
    ExpectChoices({
        {0x0409, 30000, "/en/"},  // English, USA
        {0x0809, 30000, "/en/"},  // English, United Kingdom
        {0x0401, 30000, "/en/"},  // Arabic, Saudi Arabia
        {0x0C01, 30000, "/en/"},  // Arabic, Egypt
        {0x041F, 30000, "/en/"},  // Turkish
        {0x041D, 30000, "/en/"},  // Swedish
        {0x0000, 30000, "/en/"},
        {0xFFFF, 30000, "/en/"},
    });
}

TEST(LanguageChoice, EveryIdentifierLeadsToABlockWithTextsAndNoneToArabic) {
    std::set<std::uint16_t> reached;
    // The counter is wider than the identifier: a 16-bit one would wrap from 0xFFFF to 0 and the
    // loop would not end.
    for (std::uint32_t id = 0; id <= 0xFFFF; ++id) {
        const std::uint16_t base =
            desktop::ChooseLanguage(static_cast<std::uint16_t>(id), {}).languageBase;
        reached.insert(base);
        // ASSERT stops at the first bad identifier instead of reporting up to 65536 of them.
        ASSERT_NE(base, desktop::kArabicBlock) << Hex(static_cast<std::uint16_t>(id));
    }
    // Looking up a text after the sweep costs one lookup per distinct block rather than one per
    // identifier.
    for (std::uint16_t base : reached) {
        SCOPED_TRACE(base);
        EXPECT_FALSE(desktop::LanguageText(base, 1).isEmpty());
    }
    // Comparing whole sets catches both a listed block that no identifier reaches and a chosen
    // block that is not listed.
    std::set<std::uint16_t> expected(kLanguageBlocks.begin(), kLanguageBlocks.end());
    expected.erase(desktop::kArabicBlock);
    EXPECT_EQ(reached, expected);
}

TEST(LanguageChoice, TheRegistrationPageIsOnTheServerGivenByTarvolinServer) {
    const QByteArray saved = qgetenv("TARVOLIN_SERVER");
    // qgetenv returns an empty array for an unset variable and for an empty one, so this flag is
    // needed to restore the right state.
    const bool wasSet = qEnvironmentVariableIsSet("TARVOLIN_SERVER");

    qunsetenv("TARVOLIN_SERVER");
    EXPECT_EQ(desktop::ChooseLanguage(0x0409).registrationUrl,
              u"http://reg.korvane.example/en/registration.asp?"_s);
    EXPECT_EQ(desktop::ChooseLanguage(0x0404).registrationUrl,
              u"http://reg.korvane.example/tw/registration.asp?"_s);

    // The variable changes after earlier calls, so this also requires the server to be read anew
    // on each call, not cached.
    qputenv("TARVOLIN_SERVER", "http://127.0.0.1:8080");
    EXPECT_EQ(desktop::RegistrationServer(), u"http://127.0.0.1:8080"_s);
    EXPECT_EQ(desktop::ChooseLanguage(0x0407).registrationUrl,
              u"http://127.0.0.1:8080/de/registration.asp?"_s);

    // Set but empty counts the same as unset.
    qputenv("TARVOLIN_SERVER", "");
    EXPECT_EQ(desktop::RegistrationServer(), u"http://reg.korvane.example"_s);

    // Reached even after a mismatch, since the checks above are EXPECT and do not leave the test
    // early.
    if (wasSet)
        qputenv("TARVOLIN_SERVER", saved);
    else
        qunsetenv("TARVOLIN_SERVER");
}

// Surrounding blanks and a lone trailing slash are dropped, a missing scheme becomes http, and
// letters are lowered. A value with anything more is rejected whole, not trimmed to its usable
// part; port 99999, for one, exceeds 65535.
TEST(MakerSite, TarvolinServerValuesAreReducedToSchemeHostAndPort) {
    struct ServerCase {
        const char* value;
        const char* server;
    };
    for (const ServerCase& c : {
             ServerCase{"", "http://reg.korvane.example"},
             ServerCase{"   ", "http://reg.korvane.example"},
             ServerCase{"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
             ServerCase{" http://127.0.0.1:8080/ ", "http://127.0.0.1:8080"},
             ServerCase{"127.0.0.1:9000", "http://127.0.0.1:9000"},
             ServerCase{"localhost", "http://localhost"},
             ServerCase{"HTTP://Reg.Test:81", "http://reg.test:81"},
             ServerCase{"https://reg.test", "https://reg.test"},
             ServerCase{"http://[::1]:8080", "http://[::1]:8080"},
             // Not an http address of a host: the built-in server stays.
             ServerCase{"ftp://reg.test", "http://reg.korvane.example"},
             ServerCase{"http://reg.test/some/path", "http://reg.korvane.example"},
             ServerCase{"http://reg.test/?q=1", "http://reg.korvane.example"},
             ServerCase{"http://user@reg.test", "http://reg.korvane.example"},
             ServerCase{"http://", "http://reg.korvane.example"},
             ServerCase{"http://reg.test:99999", "http://reg.korvane.example"},
         }) {
        // The quotes make empty and blank values visible in a failure message.
        SCOPED_TRACE(std::string("TARVOLIN_SERVER=\"") + c.value + "\"");
        EXPECT_EQ(desktop::RegistrationServerFrom(QString::fromUtf8(c.value)).toStdString(),
                  c.server);
    }
}

TEST(MakerSite, TheMakersAddressesLieUnderTheReservedExampleDomain) {
    EXPECT_EQ(desktop::MakerWebAddress(), u"www.korvane.example"_s);
    EXPECT_EQ(desktop::MakerProductPage(), u"www.korvane.example/ssd"_s);
    EXPECT_EQ(desktop::MakerWebUrl(), u"http://www.korvane.example"_s);
    EXPECT_EQ(desktop::BuiltInRegistrationServer(), u"http://reg.korvane.example"_s);
}

// The arguments are block, fixed width and header width. The fixed width plays no part here: 60 +
// 70 = 130, although 78 would have held the header.
TEST(LanguageLayout, SpanishPortugueseAndDanishGridColumnsAlwaysTakeHeaderWidthPlusSeventy) {
    for (std::uint16_t base :
         {desktop::kSpanishBlock, desktop::kPortugueseBlock, desktop::kDanishBlock}) {
        SCOPED_TRACE(base);
        EXPECT_TRUE(desktop::GridColumnsAlwaysWiden(base));
        EXPECT_EQ(desktop::SmartGridColumnWidth(base, 78, 60), 130);
        EXPECT_EQ(desktop::SmartGridColumnWidth(base, 70, 90), 160);
        // Even where that is narrower than the fixed width.
        EXPECT_EQ(desktop::SmartGridColumnWidth(base, 78, 5), 75);
        EXPECT_EQ(desktop::SmartGridColumnWidth(base, 69, 0), 70);
    }
}

TEST(LanguageLayout, OtherLanguagesGridColumnsOnlyGrowWhenNarrowerThanTheHeader) {
    for (std::uint16_t base : kLanguageBlocks) {
        // These three blocks must match the list in the test above; a block that changes groups
        // has to move in both.
        if (base == desktop::kSpanishBlock || base == desktop::kPortugueseBlock ||
            base == desktop::kDanishBlock)
            continue;
        SCOPED_TRACE(base);
        EXPECT_FALSE(desktop::GridColumnsAlwaysWiden(base));
        EXPECT_EQ(desktop::SmartGridColumnWidth(base, 78, 5), 78);
        EXPECT_EQ(desktop::SmartGridColumnWidth(base, 78, 60), 78);
        EXPECT_EQ(desktop::SmartGridColumnWidth(base, 78, 78), 78);  // not narrower: stays
        // One unit past the fixed width makes the column jump: 78 < 79, so it becomes 79 + 70 =
        // 149, not 79.
        EXPECT_EQ(desktop::SmartGridColumnWidth(base, 78, 79), 149);
        EXPECT_EQ(desktop::SmartGridColumnWidth(base, 70, 90), 160);
    }
    // 0 is no language block and follows the ordinary rule: 69 is not below 40, so it stays.
    EXPECT_EQ(desktop::SmartGridColumnWidth(0, 69, 40), 69);
}

TEST(LanguageLayout, TheScanCaptionWrapsForItalianPolishPortugueseRussianAndSpanish) {
    const std::set<std::uint16_t> wrapping = {desktop::kItalianBlock, desktop::kPolishBlock,
                                              desktop::kPortugueseBlock, desktop::kRussianBlock,
                                              desktop::kSpanishBlock};
    // Going through every block checks the ones that must not wrap as well as the five that must.
    for (std::uint16_t base : kLanguageBlocks) {
        SCOPED_TRACE(base);
        EXPECT_EQ(desktop::ScanCaptionWraps(base), wrapping.contains(base));
    }
    EXPECT_FALSE(desktop::ScanCaptionWraps(0));
    // QRect takes left, top, width and height, so the wrapped caption starts at 163, two above the
    // single-line top.
    EXPECT_EQ(desktop::kWrappedScanCaption, QRect(327, 163, 110, 26));
    EXPECT_EQ(desktop::kSingleLineScanCaptionTop, 165);
}

}  // namespace
