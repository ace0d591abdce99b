/*
 * Maps a numeric language identifier to a block of strings and a registration page, and answers
 * layout questions for that block. Both ChooseLanguage overloads go through ChooseRow; the
 * languageBase they return is the value that BlockLocale and the grid and caption functions
 * expect, not the identifier itself. Values without a case of their own end in English, so callers
 * get a usable answer for any number.
 */
#include "desktop/language_choice.h"

#include "desktop/maker_site.h"
#include "desktop/string_table.h"

namespace desktop {
namespace {

struct Row {
    // `folder` points to string literals, which live as long as the program, so a Row can be
    // copied and returned freely.
    std::uint16_t languageBase;
    const char16_t* folder;
};

// The whole rule of the choice in one place.
Row ChooseRow(std::uint16_t languageId) {
    // Only the low byte selects the language, so regional variants share a row: 0x0407 and 0x0807
    // both give German. Chinese alone looks at the rest: 0x0C04 gives traditional, 0x1004 English.
    switch (languageId & 0xFF) {
        case 0x04:  // Chinese: the script follows the whole identifier
            switch (languageId) {
                case 0x0004:  // Chinese, simplified
                case 0x0804:  // PRC
                case 0x7804:  // Chinese, neutral
                    return {kChineseSimplifiedBlock, u"/cn/"};
                case 0x0404:  // Taiwan
                case 0x0C04:  // Hong Kong
                case 0x7C04:  // Chinese, traditional
                    return {kChineseTraditionalBlock, u"/tw/"};
                default:  // Singapore, Macao and the rest read English
                    return {kEnglishBlock, u"/en/"};
            }
        case 0x05:
            // Block and folder are chosen separately: Czech, Spanish, Italian, Korean and
            // Portuguese have their own strings but use the English page.
            return {kCzechBlock, u"/en/"};
        case 0x06:
            return {kDanishBlock, u"/da/"};
        case 0x07:
            return {kGermanBlock, u"/de/"};
        case 0x0A:
            return {kSpanishBlock, u"/en/"};
        case 0x0C:
            return {kFrenchBlock, u"/fr/"};
        case 0x10:
            return {kItalianBlock, u"/en/"};
        case 0x11:
            return {kJapaneseBlock, u"/jp/"};
        case 0x12:
            return {kKoreanBlock, u"/en/"};
        case 0x13:
            return {kDutchBlock, u"/nl/"};
        case 0x15:
            return {kPolishBlock, u"/pl/"};
        case 0x16:
            return {kPortugueseBlock, u"/en/"};
        case 0x19:
            return {kRussianBlock, u"/ru/"};
        default:
            return {kEnglishBlock, u"/en/"};
    }
}

}  // namespace

QString RegistrationPage(const QString& server, const QString& folder) {
    // The folder brings its slashes on both sides, so `server` must not end in one. The closing
    // question mark leaves the address ready for a query to be appended.
    return server + folder + QStringLiteral("registration.asp?");
}

LanguageChoice ChooseLanguage(std::uint16_t languageId, const QString& registrationServer) {
    const Row row = ChooseRow(languageId);
    LanguageChoice choice;
    choice.languageBase = row.languageBase;
    choice.registrationFolder = QString::fromUtf16(row.folder);
    choice.registrationUrl = RegistrationPage(registrationServer, choice.registrationFolder);
    return choice;
}

LanguageChoice ChooseLanguage(std::uint16_t languageId) {
    return ChooseLanguage(languageId, RegistrationServer());
}

QLocale BlockLocale(std::uint16_t languageBase) {
    switch (languageBase) {
        case kChineseTraditionalBlock:
            // The script is named because the language alone does not tell traditional from
            // simplified Chinese.
            return QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);
        case kChineseSimplifiedBlock:
            return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
        case kJapaneseBlock:
            return QLocale(QLocale::Japanese, QLocale::Japan);
        case kDanishBlock:
            return QLocale(QLocale::Danish, QLocale::Denmark);
        case kDutchBlock:
            return QLocale(QLocale::Dutch, QLocale::Netherlands);
        case kFrenchBlock:
            return QLocale(QLocale::French, QLocale::France);
        case kGermanBlock:
            return QLocale(QLocale::German, QLocale::Germany);
        case kItalianBlock:
            return QLocale(QLocale::Italian, QLocale::Italy);
        case kPolishBlock:
            return QLocale(QLocale::Polish, QLocale::Poland);
        case kPortugueseBlock:
            // The block no longer holds the region, so 0x0416 and 0x0816 both end up with Brazil's
            // locale.
            return QLocale(QLocale::Portuguese, QLocale::Brazil);
        case kRussianBlock:
            return QLocale(QLocale::Russian, QLocale::Russia);
        case kSpanishBlock:
            return QLocale(QLocale::Spanish, QLocale::Spain);
        case kCzechBlock:
            return QLocale(QLocale::Czech, QLocale::CzechRepublic);
        case kArabicBlock:
            return QLocale(QLocale::Arabic, QLocale::SaudiArabia);
        case kKoreanBlock:
            return QLocale(QLocale::Korean, QLocale::SouthKorea);
        default:
            return QLocale(QLocale::English, QLocale::UnitedStates);
    }
}

bool GridColumnsAlwaysWiden(std::uint16_t languageBase) {
    return languageBase == kSpanishBlock || languageBase == kPortugueseBlock ||
           languageBase == kDanishBlock;
}

int SmartGridColumnWidth(std::uint16_t languageBase, int currentWidth, int headerTextWidth) {
    // With a header of 80, a column of 60 becomes 150 and one of 100 stays. In the languages that
    // always widen, the old width plays no part: 100 becomes 150, and 300 shrinks to 150. Calling
    // again with the result and the same header changes nothing.
    if (GridColumnsAlwaysWiden(languageBase) || currentWidth < headerTextWidth)
        return headerTextWidth + 70;
    return currentWidth;
}

// A different set from GridColumnsAlwaysWiden: Danish is only there, Italian, Polish and Russian
// only here, so a new language has to be considered for each list.
bool ScanCaptionWraps(std::uint16_t languageBase) {
    return languageBase == kItalianBlock || languageBase == kPolishBlock ||
           languageBase == kPortugueseBlock || languageBase == kRussianBlock ||
           languageBase == kSpanishBlock;
}

}  // namespace desktop
