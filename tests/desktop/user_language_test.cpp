/*
 * Checks the way from a process's environment to the language shown. LC_ALL, LC_MESSAGES and LANG
 * give a locale name, LangIdFromLocale turns it into a 16-bit Windows language identifier, and
 * ChooseLanguage picks a text block for that. LocaleOfLangId goes the other way, from identifier
 * to locale. Apart from the last test, which sets and restores real environment variables, the
 * cases work on values built in place.
 */
#include "desktop/user_language.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QtGlobal>

#include "desktop/language_choice.h"
#include "desktop/string_table.h"

namespace {

using namespace desktop;

struct LocaleCase {
    const char* locale;
    std::uint16_t languageId;
};

// Identifiers are compared as four hex digits, so a failure prints 0x0C07 and not 3079.
std::string Hex(std::uint16_t id) {
    return QString::asprintf("0x%04X", id).toStdString();
}

void ExpectLangIds(std::initializer_list<LocaleCase> cases) {
    for (const LocaleCase& c : cases) {
        // The quotes make an empty locale, or one of blanks, visible in the trace.
        SCOPED_TRACE(std::string("locale \"") + c.locale + "\"");
        EXPECT_EQ(Hex(desktop::LangIdFromLocale(QString::fromUtf8(c.locale))), Hex(c.languageId));
    }
}

TEST(UserLanguage, ChineseLocalesKeepTheirCountry) {
    // The low ten bits of an identifier are the language, 0x04 for Chinese, and the bits above
    // them the country: 0x0C04 is 3 * 0x400 + 4. Without a country the script decides, so zh_Hant
    // gives 0x0404; plain zh counts as China.
    ExpectLangIds({
        {"zh_TW.UTF-8", 0x0404},
        {"zh_TW", 0x0404},
        {"zh_HK.big5hkscs", 0x0C04},
        {"zh_MO.UTF-8", 0x1404},
        {"zh_CN.GB18030", 0x0804},
        {"zh_SG.GBK", 0x1004},
        {"zh", 0x0804},
        {"zh_Hant_TW", 0x0404},
        {"zh_Hant", 0x0404},
        {"zh_Hans_CN", 0x0804},
        {"zh-TW", 0x0404},
    });
}

TEST(UserLanguage, LocalesOfTheTableLanguagesGiveTheirCountryVariant) {
    // Within a language only the bits from 0x0400 up change: pt_BR is 0x0416 and pt_PT 0x0816.
    // es_ES is 0x0C0A, not the 0x040A that the pattern of de_DE or fr_FR would suggest.
    ExpectLangIds({
        {"en_US.UTF-8", 0x0409},  {"en_GB.UTF-8", 0x0809},
        {"en_AU", 0x0C09},        {"en_CA", 0x1009},
        {"en_IN", 0x4009},        {"ja_JP.eucJP", 0x0411},
        {"ko_KR.UTF-8", 0x0412},  {"da_DK.ISO-8859-1", 0x0406},
        {"nl_NL", 0x0413},        {"nl_BE.UTF-8", 0x0813},
        {"fr_FR.UTF-8", 0x040C},  {"fr_BE", 0x080C},
        {"fr_CA", 0x0C0C},        {"fr_CH", 0x100C},
        {"de_DE.UTF-8", 0x0407},  {"de_CH", 0x0807},
        {"de_AT", 0x0C07},        {"de_LU", 0x1007},
        {"de_LI", 0x1407},        {"it_IT", 0x0410},
        {"it_CH", 0x0810},        {"pl_PL.UTF-8", 0x0415},
        {"pt_BR", 0x0416},        {"pt_PT.UTF-8", 0x0816},
        {"ru_RU.KOI8-R", 0x0419}, {"ru_MD", 0x0819},
        {"es_ES.UTF-8", 0x0C0A},  {"es_MX", 0x080A},
        {"es_AR", 0x2C0A},        {"es_US", 0x540A},
        {"cs_CZ.UTF-8", 0x0405},  {"ar_SA.UTF-8", 0x0401},
        {"ar_EG", 0x0C01},        {"ar_AE", 0x3801},
        {"tr_TR.UTF-8", 0x041F},  {"sv_SE", 0x041D},
    });
}

TEST(UserLanguage, CodesetModifierCaseAndBlanksDoNotMatter) {
    // What follows a dot or an @ is dropped, a hyphen reads as an underscore, and blanks around
    // the name are cut. The country before them still counts: de_AT.UTF-8@euro stays 0x0C07.
    ExpectLangIds({
        {"de_DE@euro", 0x0407},
        {"de_AT.UTF-8@euro", 0x0C07},
        {"fr_BE@euro", 0x080C},
        {"DE_de", 0x0407},
        {"de-CH", 0x0807},
        {" pt_BR.utf8 ", 0x0416},
    });
}

TEST(UserLanguage, ALanguageWithAnUnknownCountryTakesItsUsualCountry) {
    // The language is kept and only the country replaced, so de_BE gives 0x0407 like de_DE. For
    // Portuguese the usual country is Brazil: pt_AO gives 0x0416, not 0x0816.
    ExpectLangIds({
        {"de_BE", 0x0407},
        {"pt_AO", 0x0416},
        {"es_GQ", 0x0C0A},
        {"ar_XX", 0x0401},
        {"fr", 0x040C},
        {"ru_UA", 0x0419},
    });
}

TEST(UserLanguage, CPosixEmptyAndUnknownLocalesGiveEnglishUsa) {
    // A country alone chooses nothing: _DE gives English, not German.
    ExpectLangIds({
        {"C", 0x0409},
        {"POSIX", 0x0409},
        {"C.UTF-8", 0x0409},
        {"", 0x0409},
        {"   ", 0x0409},
        {"garbage!!", 0x0409},
        {"xx_YY", 0x0409},
        {"english", 0x0409},
        {"e", 0x0409},
        {"_DE", 0x0409},
        {"12_34", 0x0409},
        {".UTF-8", 0x0409},
        {"@euro", 0x0409},
    });
}

TEST(UserLanguage, EveryLanguageOfTheTableIsReachedFromItsLocale) {
    struct BlockCase {
        const char* locale;
        std::uint16_t languageBase;
    };
    // An identifier of its own does not give a locale its own block: zh_SG (0x1004) and ar_EG
    // (0x0C01) fall back to the English base 30000, as do Turkish and Swedish. zh_HK shares 31000
    // with zh_TW, and both Portuguese locales share 42000.
    for (const BlockCase& c : {
             BlockCase{"en_US.UTF-8", 30000}, BlockCase{"zh_TW.UTF-8", 31000},
             BlockCase{"zh_HK.UTF-8", 31000}, BlockCase{"zh_CN.UTF-8", 32000},
             BlockCase{"zh_SG.UTF-8", 30000}, BlockCase{"ja_JP.UTF-8", 33000},
             BlockCase{"da_DK.UTF-8", 34000}, BlockCase{"nl_NL.UTF-8", 35000},
             BlockCase{"fr_FR.UTF-8", 37000}, BlockCase{"de_DE.UTF-8", 38000},
             BlockCase{"it_IT.UTF-8", 39000}, BlockCase{"pl_PL.UTF-8", 41000},
             BlockCase{"pt_BR.UTF-8", 42000}, BlockCase{"pt_PT.UTF-8", 42000},
             BlockCase{"ru_RU.UTF-8", 43000}, BlockCase{"es_ES.UTF-8", 44000},
             BlockCase{"es_MX.UTF-8", 44000}, BlockCase{"cs_CZ.UTF-8", 46000},
             BlockCase{"ko_KR.UTF-8", 49000}, BlockCase{"ar_EG.UTF-8", 30000},
             BlockCase{"tr_TR.UTF-8", 30000}, BlockCase{"sv_SE.UTF-8", 30000},
         }) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(
            desktop::ChooseLanguage(desktop::LangIdFromLocale(QString::fromUtf8(c.locale)), {})
                .languageBase,
            c.languageBase);
    }
}

// The locale whose user reads a language: the page tool draws a language with that user's fonts.
TEST(UserLanguage, EachIdentifierNamesTheLocaleOfItsUsers) {
    struct IdCase {
        std::uint16_t languageId;
        const char* locale;
    };
    // Turkish and Hebrew come back as a language without a country. Zero and the unmatched 0x7777
    // come back as en_US.
    for (const IdCase& c : {
             IdCase{0x0409, "en_US"},
             IdCase{0x0809, "en_GB"},
             IdCase{0x0411, "ja_JP"},
             IdCase{0x0412, "ko_KR"},
             IdCase{0x0804, "zh_CN"},
             IdCase{0x0404, "zh_TW"},
             IdCase{0x0C04, "zh_HK"},
             IdCase{0x0416, "pt_BR"},
             IdCase{0x0816, "pt_PT"},
             IdCase{0x0C0A, "es_ES"},
             IdCase{0x0401, "ar_SA"},
             IdCase{0x0407, "de_DE"},
             IdCase{0x041F, "tr"},
             IdCase{0x040D, "he"},
             IdCase{0x0000, "en_US"},
             IdCase{0x7777, "en_US"},
         }) {
        SCOPED_TRACE(Hex(c.languageId));
        EXPECT_EQ(desktop::LocaleOfLangId(c.languageId).toStdString(), c.locale);
    }
    // Each identifier a locale gives leads back to a locale that gives it.
    for (const char* locale : {"fr_CA", "nl_BE", "es_MX", "ar_EG", "sv_FI", "nn", "zh_MO"}) {
        const std::uint16_t id = desktop::LangIdFromLocale(QString::fromLatin1(locale));
        // Identifiers are compared rather than locale names, as the way back may give another
        // spelling: tr_TR.UTF-8 gives 0x041F, which comes back as plain tr.
        EXPECT_EQ(Hex(desktop::LangIdFromLocale(desktop::LocaleOfLangId(id))), Hex(id)) << locale;
    }
}

QProcessEnvironment Environment(std::initializer_list<std::pair<const char*, const char*>> vars) {
    // Starts empty and takes nothing from the process, so the machine's own locale cannot alter a
    // case.
    QProcessEnvironment environment;
    for (const auto& [name, value] : vars)
        environment.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    return environment;
}

TEST(UserLanguage, LcAllThenLcMessagesThenLangGovernTheLanguage) {
    struct EnvCase {
        QProcessEnvironment environment;
        const char* locale;
        std::uint16_t languageId;
    };
    // A variable set to nothing is passed over like an unset one, so LC_MESSAGES wins where LC_ALL
    // is empty. The value C is not nothing: LC_ALL=C ends the search and gives English although
    // LANG names German. The locale is returned as written, codeset included.
    const EnvCase cases[] = {
        {Environment({{"LC_ALL", "de_DE"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "ja_JP"}}), "de_DE",
         0x0407},
        {Environment({{"LC_ALL", ""}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "ja_JP"}}), "fr_FR",
         0x040C},
        {Environment({{"LC_MESSAGES", "pt_BR.UTF-8"}, {"LANG", "C"}}), "pt_BR.UTF-8", 0x0416},
        {Environment({{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "ja_JP.UTF-8"}}), "ja_JP.UTF-8",
         0x0411},
        {Environment({{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}), "C", 0x0409},
        // Other categories do not govern messages.
        {Environment({{"LC_CTYPE", "zh_TW.UTF-8"}, {"LC_TIME", "de_DE"}}), "", 0x0409},
        {Environment({{"LANGUAGE", "de"}, {"LANG", "it_IT"}}), "it_IT", 0x0410},
        {Environment({}), "", 0x0409},
    };
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.environment.toStringList().join(u' ').toStdString());
        EXPECT_EQ(desktop::MessagesLocale(c.environment).toStdString(), c.locale);
        EXPECT_EQ(Hex(desktop::UserDefaultLangId(c.environment)), Hex(c.languageId));
    }
}

TEST(UserLanguage, TheProcessEnvironmentIsRead) {
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    QByteArray saved[3];
    bool wasSet[3];
    for (int i = 0; i < 3; ++i) {
        // qgetenv returns an empty array both for an unset variable and for an empty one; this
        // flag lets the end of the test remove what was not there before.
        wasSet[i] = qEnvironmentVariableIsSet(names[i]);
        saved[i] = qgetenv(names[i]);
    }

    // LC_ALL outranks the other two, so one set on this machine would hide them from the first
    // check.
    qunsetenv("LC_ALL");
    qputenv("LC_MESSAGES", "ko_KR.UTF-8");
    qputenv("LANG", "de_DE.UTF-8");
    // EXPECT and not ASSERT: a failed ASSERT would return here and leave the changed variables to
    // later tests in this process.
    EXPECT_EQ(Hex(desktop::UserDefaultLangId()), Hex(0x0412));
    qputenv("LC_ALL", "zh_TW.UTF-8");
    EXPECT_EQ(Hex(desktop::UserDefaultLangId()), Hex(0x0404));

    for (int i = 0; i < 3; ++i) {
        if (wasSet[i])
            qputenv(names[i], saved[i]);
        else
            qunsetenv(names[i]);
    }
}

}  // namespace
