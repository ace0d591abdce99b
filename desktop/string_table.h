// The program's own texts: one block of 61 texts per language, compiled into the program from
// resources/strings.qrc. Text n of the block that starts at base has the number base + n.
// Tarvolin_check carries the same table: it links this file and the resource.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

namespace desktop {

inline constexpr int kTextsPerBlock = 61;

// First numbers of the language blocks.
inline constexpr std::uint16_t kEnglishBlock = 30000;
inline constexpr std::uint16_t kChineseTraditionalBlock = 31000;
inline constexpr std::uint16_t kChineseSimplifiedBlock = 32000;
inline constexpr std::uint16_t kJapaneseBlock = 33000;
inline constexpr std::uint16_t kDanishBlock = 34000;
inline constexpr std::uint16_t kDutchBlock = 35000;
inline constexpr std::uint16_t kFrenchBlock = 37000;
inline constexpr std::uint16_t kGermanBlock = 38000;
inline constexpr std::uint16_t kItalianBlock = 39000;
inline constexpr std::uint16_t kPolishBlock = 41000;
inline constexpr std::uint16_t kPortugueseBlock = 42000;
inline constexpr std::uint16_t kRussianBlock = 43000;
inline constexpr std::uint16_t kSpanishBlock = 44000;
inline constexpr std::uint16_t kCzechBlock = 46000;
inline constexpr std::uint16_t kArabicBlock = 48000;
inline constexpr std::uint16_t kKoreanBlock = 49000;

inline constexpr std::array<std::uint16_t, 16> kLanguageBlocks = {
    kEnglishBlock,
    kChineseTraditionalBlock,
    kChineseSimplifiedBlock,
    kJapaneseBlock,
    kDanishBlock,
    kDutchBlock,
    kFrenchBlock,
    kGermanBlock,
    kItalianBlock,
    kPolishBlock,
    kPortugueseBlock,
    kRussianBlock,
    kSpanishBlock,
    kCzechBlock,
    kArabicBlock,
    kKoreanBlock,
};

// The text with this number; the empty text for a number without an entry. There is no
// fallback to another language.
QString LoadText(int id);

// Text n of the block that starts at languageBase, that is LoadText(languageBase + n). Before a
// language is chosen (languageBase 0) every text is empty.
QString LanguageText(std::uint16_t languageBase, int n);

// What was wrong with the table's files when they were read (a missing block, a malformed line,
// a number outside 1..61 or given twice, bad UTF-8, an unknown escape); empty for a sound table.
QStringList StringTableFaults();

// The format of a block file: UTF-8, one text per line as its number (1 to 61), a tab and the
// text, with "\n" for a line break and "\\" for a backslash; empty lines and lines that begin
// with "#" are skipped. The texts come back under base + n; the faults name the file as `name`.
struct StringBlock {
    QHash<int, QString> texts;
    QStringList faults;
};
StringBlock ParseStringBlock(std::uint16_t base, const QByteArray& content, const QString& name);

}  // namespace desktop
