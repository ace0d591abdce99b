/*
 * Checks the texts of the user interface at two levels. The first tests hand ParseStringBlock
 * small files made in memory by BlockFile and compare the texts and the fault lines it returns.
 * The later ones read the program's real table through LoadText and LanguageText and compare it
 * with literals or with the English block. A text's identifier is its block's base plus a number
 * from 1 to 61, so number 3 of block 31000 is 31003. The tests that loop over kLanguageBlocks put
 * a block added there under the same checks.
 */
#include "desktop/string_table.h"

#include <gtest/gtest.h>

#include <QString>
#include <map>
#include <set>

namespace {

using namespace desktop;
using namespace Qt::StringLiterals;

// Failure messages are streamed as std::string; toStdString encodes as UTF-8, so Arabic or Korean
// texts stay readable in them.
std::string Utf8(const QString& text) {
    return text.toStdString();
}

std::string BlockName(std::uint16_t base) {
    return "block " + std::to_string(base);
}

// A block file with all 61 texts, each "text n", in which test lines replace some.
QByteArray BlockFile(std::map<int, QByteArray> replaced = {}, QByteArray extra = {}) {
    QByteArray file = "# a comment line\n\n";
    for (int n = 1; n <= desktop::kTextsPerBlock; ++n) {
        const auto found = replaced.find(n);
        // A replacement stands for the whole line, number and tab included; the key only picks
        // which line it takes. That lets a test spoil the number itself or turn the line into a
        // comment.
        file += found != replaced.end() ? found->second
                                        : QByteArray::number(n) + "\ttext " + QByteArray::number(n);
        file += '\n';
    }
    return file + extra;
}

TEST(StringBlockFile, TextsKeepTheirBlanksAndEscapesBecomeLineBreaksAndBackslashes) {
    const desktop::StringBlock block =
        desktop::ParseStringBlock(31000,
                                  BlockFile({{15, "15\tSure? \\nAll data goes. "},
                                             {16, "16\tC:\\\\Program Files\\\\"},
                                             {17, "17\t  two leading blanks\r"},
                                             {18, "18\t\xC3\x89tat \xE2\x80\xA6"}}),
                                  u"block"_s);
    EXPECT_TRUE(block.faults.isEmpty()) << Utf8(block.faults.join(u'\n'));
    EXPECT_EQ(block.texts.size(), 61);
    EXPECT_EQ(block.texts.value(31001), u"text 1"_s);
    EXPECT_EQ(block.texts.value(31061), u"text 61"_s);
    // The blank before the line break and the one at the end both survive: the parser must not
    // trim a text.
    EXPECT_EQ(block.texts.value(31015), u"Sure? \nAll data goes. "_s);
    EXPECT_EQ(block.texts.value(31016), u"C:\\Program Files\\"_s);
    // Only the carriage return goes; the two blanks after the tab belong to the text.
    EXPECT_EQ(block.texts.value(31017), u"  two leading blanks"_s);
    EXPECT_EQ(block.texts.value(31018), u"État …"_s);
    // The numbers next to the range on either side, 0 and 62, must have no entry.
    EXPECT_FALSE(block.texts.contains(31000));
    EXPECT_FALSE(block.texts.contains(31062));
}

TEST(StringBlockFile, FaultsNameTheFileAndLine) {
    // One case: the lines to replace, the lines to append, and the complete list of faults in the
    // order the parser must give them.
    struct FaultCase {
        std::map<int, QByteArray> replaced;
        QByteArray extra;
        QStringList faults;
    };
    // A line without a readable number gives two faults, first its own, then the text that is
    // missing as a result. A bad escape or a second text 7 gives only one, with no missing text
    // after it. Bytes that are not UTF-8 give a single fault for the file, without a line and
    // without 61 missing texts.
    const FaultCase cases[] = {
        {{{5, "5 no tab"}}, {}, {u"f line 7: no text number and tab"_s, u"f: text 5 missing"_s}},
        {{{5, "\ttext"}}, {}, {u"f line 7: no text number and tab"_s, u"f: text 5 missing"_s}},
        {{{5, "five\ttext"}}, {}, {u"f line 7: no text number and tab"_s, u"f: text 5 missing"_s}},
        {{}, "62\ttoo far\n", {u"f line 64: text number 62 outside 1..61"_s}},
        {{}, "0\ttoo low\n", {u"f line 64: text number 0 outside 1..61"_s}},
        {{}, "7\tagain\n", {u"f line 64: text 7 given twice"_s}},
        {{{9, "9\tbad \\t escape"}}, {}, {u"f line 11: unknown escape after a backslash"_s}},
        {{{9, "9\ttrailing \\"}}, {}, {u"f line 11: unknown escape after a backslash"_s}},
        {{{9, "9\t\xFF\xFE"}}, {}, {u"f: not UTF-8"_s}},
        {{{60, "# 60\tcommented out"}}, {}, {u"f: text 60 missing"_s}},
    };
    for (const FaultCase& c : cases) {
        // The base is 30000, but the faults speak of the number within the block: 5, not 30005.
        const desktop::StringBlock block =
            desktop::ParseStringBlock(30000, BlockFile(c.replaced, c.extra), u"f"_s);
        SCOPED_TRACE(Utf8(block.faults.join(u" | ")));
        EXPECT_EQ(block.faults, c.faults);
    }
    // The first of two texts with one number stays.
    EXPECT_EQ(
        desktop::ParseStringBlock(30000, BlockFile({}, "7\tagain\n"), u"f"_s).texts.value(30007),
        u"text 7"_s);
}

TEST(StringBlockFile, AnEmptyFileMissesEveryText) {
    // The count leaves room for one missing text for each number from 1 to 61 and for no further
    // fault about the file being empty.
    const desktop::StringBlock block = desktop::ParseStringBlock(30000, {}, u"f"_s);
    EXPECT_TRUE(block.texts.isEmpty());
    EXPECT_EQ(block.faults.size(), 61);
}

TEST(StringTable, ItsFilesAreReadWithoutFaults) {
    // The faults are joined into the message, so a failure shows what is wrong in the table's
    // files and not just that something is.
    EXPECT_TRUE(desktop::StringTableFaults().isEmpty())
        << Utf8(desktop::StringTableFaults().join(u'\n'));
}

TEST(StringTable, EveryBlockHoldsSixtyOneTextsAndNoneIsEmpty) {
    int present = 0;
    for (std::uint16_t base : kLanguageBlocks) {
        for (int n = 1; n <= desktop::kTextsPerBlock; ++n) {
            SCOPED_TRACE(BlockName(base) + " text " + std::to_string(n));
            const QString text = desktop::LoadText(base + n);
            // trimmed() makes a text of blanks alone fail as well, though the count below takes it
            // as present.
            EXPECT_FALSE(text.trimmed().isEmpty());
            // Both ways to a text must agree: by the identifier base + n, and by block and number.
            EXPECT_EQ(desktop::LanguageText(base, n), text);
            if (!text.isEmpty()) ++present;
        }
    }
    // 16 blocks of 61 texts, 976 in all. The loop follows kLanguageBlocks and would pass with a
    // block missing from it; this fixed total would not.
    EXPECT_EQ(present, 16 * 61);
}

TEST(StringTable, NumbersWithoutAnEntryGiveTheEmptyText) {
    // Besides negative and small numbers these are a base itself (30000, 31000), the number just
    // past a block's last (30062, 48062, 49062), and thousands that hold no block, such as 36000
    // and 40000. The last one, 65536 + 30001, would turn into the valid 30001 if it were cut to 16
    // bits.
    for (int id : {-1, 0, 1, 61, 29999, 30000, 30062, 30999, 31000, 36001, 36061, 40001, 45001,
                   47001, 48062, 49062, 50001, 65535, 65536 + 30001}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(desktop::LoadText(id).isEmpty());
    }
    // Before a language is chosen the window's base is 0.
    EXPECT_TRUE(desktop::LanguageText(0, 1).isEmpty());
    EXPECT_TRUE(desktop::LanguageText(0, 61).isEmpty());
    // Numbers 0 and 62 lie just outside 1..61, so they give nothing although the block itself
    // exists.
    EXPECT_TRUE(desktop::LanguageText(desktop::kEnglishBlock, 0).isEmpty());
    EXPECT_TRUE(desktop::LanguageText(desktop::kEnglishBlock, 62).isEmpty());
}

TEST(StringTable, TheFirstTextOfEachBlockIsDriveStatusInItsLanguage) {
    // Written out as literals, so that a block's texts standing under another block's base are
    // noticed, which a check for presence alone would let pass.
    const std::map<std::uint16_t, QString> first = {
        {30000, u"DRIVE STATUS"_s},
        {31000, u"硬碟狀態"_s},
        {32000, u"硬盘状态"_s},
        {33000, u"ドライブステータス"_s},
        {34000, u"STATUS FOR DREV"_s},
        {35000, u"STATUS SCHIJF"_s},
        {37000, u"ÉTAT DU LECTEUR"_s},
        {38000, u"Laufwerksstatus"_s},
        {39000, u"STATO UNITÀ"_s},
        {41000, u"STAN NAPĘDU"_s},
        {42000, u"ESTADO DA UNIDADE"_s},
        {43000, u"СОСТОЯНИЕ ДИСКА"_s},
        {44000, u"ESTADO DE LA UNIDAD"_s},
        {46000, u"STAV JEDNOTKY"_s},
        {48000, u"حالة القيادة"_s},
        {49000, u"드라이브 상태"_s},
    };
    // A block added to kLanguageBlocks without an entry here stops the test instead of going
    // unchecked.
    ASSERT_EQ(first.size(), kLanguageBlocks.size());
    for (const auto& [base, text] : first) {
        SCOPED_TRACE(BlockName(base));
        EXPECT_EQ(desktop::LanguageText(base, 1), text);
    }
}

TEST(StringTable, TheEnglishBlockHoldsTheTextsWordForWord) {
    // The comparison is exact, down to doubled blanks and the blank at the end of texts 15 and 45,
    // so a change to the English block has to be made here as well. Texts 12, 31 and 32 have a
    // test of their own below. Numbers 7, 9, 10, 20, 22, 23, 27 and 29 are not listed and so not
    // compared here.
    const std::map<int, QString> english = {
        {1, u"DRIVE STATUS"_s},
        {2, u"SECURE FORMAT"_s},
        {3, u"FW UPDATE"_s},
        {4, u"Tarvolin INFO"_s},
        {5, u"SIGN IN"_s},
        {6, u"CAPACITY (GB)"_s},
        {8, u"POWER ON HR."_s},
        {11, u"DRIVE TEMPERATURE"_s},
        {13,
         u"Security frozen lock might be detected on the drive, so please replug your "
         u"drive to start Secure Format!"_s},
        {14, u"Continue"_s},
        {15,
         u"Are you sure you want to do this? \nFormatting will delete all data on the "
         u"selected drive. "_s},
        {16, u"Secure Format Successfully !"_s},
        {17, u"Fail to Secure Format !"_s},
        {18, u"To ensure your SSD in high performance, please update your Firmware."_s},
        {19, u"Go"_s},
        {21,
         u"(2) SSD HEALTH : Display the SSD health status. The green area indicates working "
         u"properly, yellow one indicates working normally, and red one indicates required "
         u"data backup and purchase of a replacement SSD."_s},
        {24, u"(5) POWER ON HR. : Total number of hours that the SSD has been powered."_s},
        {25,
         u"(6) DRIVE TEMPERATURE :  Korvane SSD can keep the best performance under room "
         u"temp.  If the system is over heated, the thermometer will turn to red.  Please "
         u"kindly be advised that drive speed will be adjusted (slow down) in  order to "
         u"keep the drive operatoin stablebility."_s},
        {26, u"Korvane Solvanti:"_s},
        {28,
         u"Thank you for buying a Korvane SSD! Now get ready to enjoy the privileges of "
         u"being a Korvane VIP by registering online. Combine the reliable sustained high "
         u"performance of your Korvane SSD with exclusive VIP benefits for the ultimate SSD "
         u"experience."_s},
        {30, u"To protect your rights of service, we suggest you to register Korvane VIP"_s},
        {33, u"No Hard Disk found !"_s},
        {34, u"Scan devices..."_s},
        {35, u"Question..."_s},
        {36, u"Tarvolin needs your instruction."_s},
        {37, u"Information \u2026"_s},
        {38, u"Tarvolin gives you a information."_s},
        {39, u"Error \u2026"_s},
        {40, u"Tarvolin found a error while running."_s},
        {41,
         u"No Internet connection is available! Please connect to the Internet and "
         u"register again."_s},
        {42, u"Please replug your drive to start Secure Format!"_s},
        {43, u"New version is found! Download it now?"_s},
        {44, u"There is no new update!"_s},
        {45, u"Cannot connect to the server! Please check your network settings. "_s},
        {46, u"Stay on Corner"_s},
        {47, u"Firmware Update"_s},
        {48, u"Close Tarvolin"_s},
        {49, u"Diagnostic scan"_s},
        {50,
         u"Randomly tests the read and write functionality of a Korvane SSD to ensure data "
         u"accuracy. Approximate run time is 5 minutes."_s},
        {51, u"Cancel"_s},
        {52, u"Read Scan"_s},
        {53, u"Write Scan"_s},
        {54, u"waiting"_s},
        {55, u"SMART details"_s},
        {56, u"ID"_s},
        {57, u"Description"_s},
        {58, u"Raw"_s},
        {59, u"Normalized"_s},
        {60, u"Threshold"_s},
        {61, u"Comment"_s},
    };
    for (const auto& [n, text] : english) {
        SCOPED_TRACE("text " + std::to_string(n));
        EXPECT_EQ(desktop::LanguageText(desktop::kEnglishBlock, n), text);
    }
}

TEST(StringTable, EnglishTextsThatNameTheMakersSiteEndInItsAddress) {
    EXPECT_EQ(desktop::LanguageText(desktop::kEnglishBlock, 12),
              u"Attention! The remaining life of your SSD is limited. Please back up your data "
              u"immediately and replace it with a new SSD. For the latest information about the "
              u"Korvane SSD series, please refer to:\nwww.korvane.example/ssd"_s);
    EXPECT_EQ(desktop::LanguageText(desktop::kEnglishBlock, 31),
              u"Please check your network connection. Then you can register your products at "
              u"www.korvane.example."_s);
    EXPECT_EQ(desktop::LanguageText(desktop::kEnglishBlock, 32),
              u"No Korvane SSD detected! Tarvolin is designed specifically for Korvane SSDs. "
              u"Please use this tool for Korvane SSDs only. For details of Korvane SSDs, please "
              u"refer to the following link: www.korvane.example"_s);
}

// Texts that read the same in a translation as in English: the programme name "Korvane
// Solvanti:", the column header "ID", and words that are spelt alike in the language.
bool MayEqualEnglish(std::uint16_t base, int n) {
    static const std::map<std::uint16_t, std::set<int>> sameWord = {
        {desktop::kFrenchBlock, {35 /* Question... */, 57 /* Description */}},
        {desktop::kSpanishBlock, {39 /* Error … */}},
    };
    // These two may match in any language, so they are settled before the map, which holds only
    // what a single language adds.
    if (n == 26 || n == 56) return true;
    const auto found = sameWord.find(base);
    // A block without an entry has no further exceptions. The test against end() must come first,
    // as `found` cannot be read otherwise.
    return found != sameWord.end() && found->second.contains(n);
}

TEST(StringTable, TranslatedBlocksRepeatNoEnglishTextBeyondTheListedOnes) {
    for (std::uint16_t base : kLanguageBlocks) {
        // Compared with itself, the English block would match in all 61 texts.
        if (base == desktop::kEnglishBlock) continue;
        int same = 0;
        for (int n = 1; n <= desktop::kTextsPerBlock; ++n) {
            if (desktop::LanguageText(base, n) != desktop::LanguageText(desktop::kEnglishBlock, n))
                continue;
            ++same;
            EXPECT_TRUE(MayEqualEnglish(base, n)) << BlockName(base) << " text " << n << " \""
                                                  << Utf8(desktop::LanguageText(base, n)) << "\"";
        }
        // French may reach this limit exactly: 26 and 56 plus its own 35 and 57. A third number
        // listed for one language would need a higher limit here too.
        EXPECT_LE(same, 4) << BlockName(base);
    }
}

TEST(StringTable, EveryBlockKeepsTheLineBreaksAddressesAndNames) {
    for (std::uint16_t base : kLanguageBlocks) {
        SCOPED_TRACE(BlockName(base));
        EXPECT_TRUE(desktop::LanguageText(base, 12).endsWith(u"\nwww.korvane.example/ssd"_s));
        // In English the break parts the question from the warning after it; a translation may
        // neither lose it nor add another.
        EXPECT_EQ(desktop::LanguageText(base, 15).count(u'\n'), 1);
        // contains and not endsWith, since the English sentence closes with a full stop after the
        // address.
        EXPECT_TRUE(desktop::LanguageText(base, 31).contains(u"www.korvane.example"_s));
        EXPECT_TRUE(desktop::LanguageText(base, 32).endsWith(u"www.korvane.example"_s));
        for (int n = 1; n <= desktop::kTextsPerBlock; ++n) {
            SCOPED_TRACE("text " + std::to_string(n));
            const QString text = desktop::LanguageText(base, n);
            const QString english = desktop::LanguageText(desktop::kEnglishBlock, n);
            // Texts 12 and 15 are the two meant to hold a line break, checked above; in any other
            // text it points to a stray escape in the block file.
            if (n != 12 && n != 15) {
                EXPECT_FALSE(text.contains(u'\n'));
            }
            EXPECT_FALSE(text.contains(u'\t'));
            // An escape doubled by mistake in a block file parses without a fault but leaves a
            // backslash in the text shown; it is caught here.
            EXPECT_FALSE(text.contains(u'\\'));
            EXPECT_FALSE(text.contains(u'\r'));
            // This runs one way: a name in the English text must appear in the translation, but a
            // translation may use the name where the English does not.
            if (english.contains(u"Tarvolin"_s)) {
                EXPECT_TRUE(text.contains(u"Tarvolin"_s));
            }
            if (english.contains(u"Korvane"_s)) {
                EXPECT_TRUE(text.contains(u"Korvane"_s));
            }
        }
        // The help texts of the information page keep their numbering.
        for (int i = 1; i <= 6; ++i)
            EXPECT_TRUE(
                desktop::LanguageText(base, 19 + i).startsWith(QStringLiteral("(%1) ").arg(i)));
    }
}

bool HasCharIn(const QString& text, char32_t first, char32_t last) {
    // toUcs4 gives whole code points, so a character beyond 16 bits is compared as itself and not
    // as two surrogates.
    for (char32_t c : text.toUcs4()) {
        // Both ends of the range count. One character is enough, so Latin words in the same text
        // do no harm; an empty text gives false.
        if (c >= first && c <= last) return true;
    }
    return false;
}

TEST(StringTable, BlocksOfOtherScriptsAreWrittenInTheirScript) {
    struct Script {
        std::uint16_t base;
        char32_t first;
        char32_t last;
    };
    for (const Script& script : {
             Script{desktop::kChineseTraditionalBlock, 0x4E00, 0x9FFF},
             Script{desktop::kChineseSimplifiedBlock, 0x4E00, 0x9FFF},
             Script{desktop::kJapaneseBlock, 0x3040, 0x9FFF},  // kana and kanji
             Script{desktop::kRussianBlock, 0x0400, 0x04FF},
             Script{desktop::kArabicBlock, 0x0600, 0x06FF},
             Script{desktop::kKoreanBlock, 0xAC00, 0xD7A3},
         }) {
        // Ordinary words and phrases, without the programme's name or an abbreviation such as ID,
        // which may stay Latin in any script.
        for (int n : {2, 14, 33, 51, 57}) {
            SCOPED_TRACE(BlockName(script.base) + " text " + std::to_string(n));
            EXPECT_TRUE(
                HasCharIn(desktop::LanguageText(script.base, n), script.first, script.last));
        }
    }
    // The two Chinese blocks differ in their script, not only in their first text.
    EXPECT_EQ(desktop::LanguageText(desktop::kChineseTraditionalBlock, 3), u"韌體更新"_s);
    // The two blocks use different words for firmware, so one copied from the other fails here
    // although both would pass the range check above.
    EXPECT_EQ(desktop::LanguageText(desktop::kChineseSimplifiedBlock, 3), u"固件更新"_s);
}

}  // namespace
