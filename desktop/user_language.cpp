/*
 * Finds the Windows language identifier for the user's locale and can turn an identifier back into
 * a locale name. The environment gives the locale; codeset, modifier and script are split off,
 * then language and territory are looked up in one table. Both directions search that table from
 * the top, so the order of its rows decides which one wins. Input that cannot be matched gives US
 * English instead of an error.
 */
#include "desktop/user_language.h"

#include <QStringList>
#include <array>
#include <string_view>

namespace desktop {
namespace {

// The low ten bits of an identifier are the language and the bits above them its variant: 0x0809
// is language 0x09 with variant 2, British English.
struct LocaleId {
    std::string_view language;   // ISO 639 code, lower case
    std::string_view territory;  // ISO 3166 code, upper case; "" = the language's usual country
    std::uint16_t id;
};

// Every language of the string table with its country variants, and the other common languages,
// so that their users are not mistaken for another language. The first row of a language is its
// default.
// clang-format off
constexpr std::array kLocaleIds = std::to_array<LocaleId>({
    // English
    {"en", "", 0x0409}, {"en", "US", 0x0409}, {"en", "GB", 0x0809}, {"en", "AU", 0x0C09},
    {"en", "CA", 0x1009}, {"en", "NZ", 0x1409}, {"en", "IE", 0x1809}, {"en", "ZA", 0x1C09},
    {"en", "JM", 0x2009}, {"en", "BZ", 0x2809}, {"en", "TT", 0x2C09}, {"en", "ZW", 0x3009},
    {"en", "PH", 0x3409}, {"en", "IN", 0x4009}, {"en", "MY", 0x4409}, {"en", "SG", 0x4809},
    // Chinese: the territory decides the script
    {"zh", "", 0x0804}, {"zh", "CN", 0x0804}, {"zh", "TW", 0x0404}, {"zh", "HK", 0x0C04},
    {"zh", "SG", 0x1004}, {"zh", "MO", 0x1404},
    // Japanese, Korean
    {"ja", "", 0x0411}, {"ja", "JP", 0x0411}, {"ko", "", 0x0412}, {"ko", "KR", 0x0412},
    // Danish, Dutch
    {"da", "", 0x0406}, {"da", "DK", 0x0406}, {"nl", "", 0x0413}, {"nl", "NL", 0x0413},
    {"nl", "BE", 0x0813},
    // French
    {"fr", "", 0x040C}, {"fr", "FR", 0x040C}, {"fr", "BE", 0x080C}, {"fr", "CA", 0x0C0C},
    {"fr", "CH", 0x100C}, {"fr", "LU", 0x140C}, {"fr", "MC", 0x180C}, {"fr", "RE", 0x200C},
    {"fr", "CD", 0x240C}, {"fr", "SN", 0x280C}, {"fr", "CM", 0x2C0C}, {"fr", "CI", 0x300C},
    {"fr", "ML", 0x340C}, {"fr", "MA", 0x380C}, {"fr", "HT", 0x3C0C},
    // German
    {"de", "", 0x0407}, {"de", "DE", 0x0407}, {"de", "CH", 0x0807}, {"de", "AT", 0x0C07},
    {"de", "LU", 0x1007}, {"de", "LI", 0x1407},
    // Italian, Polish, Czech
    {"it", "", 0x0410}, {"it", "IT", 0x0410}, {"it", "CH", 0x0810}, {"pl", "", 0x0415},
    {"pl", "PL", 0x0415}, {"cs", "", 0x0405}, {"cs", "CZ", 0x0405},
    // Portuguese
    {"pt", "", 0x0416}, {"pt", "BR", 0x0416}, {"pt", "PT", 0x0816},
    // Russian
    {"ru", "", 0x0419}, {"ru", "RU", 0x0419}, {"ru", "MD", 0x0819},
    // Spanish: Spain is the modern sort
    {"es", "", 0x0C0A}, {"es", "ES", 0x0C0A}, {"es", "MX", 0x080A}, {"es", "GT", 0x100A},
    {"es", "CR", 0x140A}, {"es", "PA", 0x180A}, {"es", "DO", 0x1C0A}, {"es", "VE", 0x200A},
    {"es", "CO", 0x240A}, {"es", "PE", 0x280A}, {"es", "AR", 0x2C0A}, {"es", "EC", 0x300A},
    {"es", "CL", 0x340A}, {"es", "UY", 0x380A}, {"es", "PY", 0x3C0A}, {"es", "BO", 0x400A},
    {"es", "SV", 0x440A}, {"es", "HN", 0x480A}, {"es", "NI", 0x4C0A}, {"es", "PR", 0x500A},
    {"es", "US", 0x540A}, {"es", "CU", 0x5C0A},
    // Arabic
    {"ar", "", 0x0401}, {"ar", "SA", 0x0401}, {"ar", "IQ", 0x0801}, {"ar", "EG", 0x0C01},
    {"ar", "LY", 0x1001}, {"ar", "DZ", 0x1401}, {"ar", "MA", 0x1801}, {"ar", "TN", 0x1C01},
    {"ar", "OM", 0x2001}, {"ar", "YE", 0x2401}, {"ar", "SY", 0x2801}, {"ar", "JO", 0x2C01},
    {"ar", "LB", 0x3001}, {"ar", "KW", 0x3401}, {"ar", "AE", 0x3801}, {"ar", "BH", 0x3C01},
    {"ar", "QA", 0x4001},
    // Other languages: no block of their own, they read English
    {"bg", "", 0x0402}, {"ca", "", 0x0403}, {"el", "", 0x0408}, {"fi", "", 0x040B},
    {"he", "", 0x040D}, {"iw", "", 0x040D}, {"hu", "", 0x040E}, {"is", "", 0x040F},
    {"nb", "", 0x0414}, {"no", "", 0x0414}, {"nn", "", 0x0814}, {"ro", "", 0x0418},
    {"hr", "", 0x041A}, {"sk", "", 0x041B}, {"sq", "", 0x041C}, {"sv", "", 0x041D},
    {"sv", "FI", 0x081D}, {"th", "", 0x041E}, {"tr", "", 0x041F}, {"ur", "", 0x0420},
    {"id", "", 0x0421}, {"uk", "", 0x0422}, {"be", "", 0x0423}, {"sl", "", 0x0424},
    {"et", "", 0x0425}, {"lv", "", 0x0426}, {"lt", "", 0x0427}, {"fa", "", 0x0429},
    {"vi", "", 0x042A}, {"hi", "", 0x0439}, {"ms", "", 0x043E},
});
// clang-format on

bool IsLetters(const QString& text) {
    for (QChar c : text) {
        // Only A to Z in either case pass; the middle test shuts out the signs that stand between
        // Z and a. An empty text fails too.
        if (c < u'A' || (c > u'Z' && c < u'a') || c > u'z') return false;
    }
    return !text.isEmpty();
}

}  // namespace

QString MessagesLocale(const QProcessEnvironment& environment) {
    // The usual order of precedence: LC_ALL overrides LC_MESSAGES, which overrides LANG. A
    // variable set to the empty text counts as unset, and the next one is tried.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = environment.value(QString::fromLatin1(name));
        if (!value.isEmpty()) return value;
    }
    return {};
}

std::uint16_t LangIdFromLocale(const QString& locale) {
    QString name = locale.trimmed();
    // Cuts the modifier and the codeset before the name is split, so that the hyphen in a codeset
    // cannot make an extra part: "de_AT.UTF-8@euro" shrinks to "de_AT", which gives 0x0C07.
    for (QChar end : {u'@', u'.'}) {
        if (const qsizetype at = name.indexOf(end); at >= 0) name.truncate(at);
    }
    name.replace(u'-', u'_');
    QStringList parts = name.split(u'_');

    const QString language = parts.value(0).toLower();
    // The locales "C" and "POSIX" fail the length test, with 1 and 5 letters, and so read as US
    // English.
    if (language.size() < 2 || language.size() > 3 || !IsLetters(language)) return kLangIdEnglishUs;
    // A script part ("zh_Hant_TW") stands between language and territory; Chinese without a
    // territory takes its script's usual country.
    QString script;
    // Taking the script out moves the territory to index 1, where the next line expects it:
    // "zh_Hant_HK" leaves zh and HK, which gives 0x0C04. "zh_Hant" alone gets TW and 0x0404.
    if (parts.size() > 1 && parts[1].size() == 4) script = parts.takeAt(1).toLower();
    QString territory = parts.value(1).toUpper();
    if (territory.isEmpty() && language == u"zh" && script == u"hant")
        territory = QStringLiteral("TW");

    std::uint16_t fallback = kLangIdEnglishUs;
    bool languageKnown = false;
    // The first row of the language is the answer unless a row matches the territory: "pt_PT"
    // gives 0x0816, while "pt_AO" has no row and gives 0x0416. The default row must therefore stay
    // first in its language.
    for (const LocaleId& row : kLocaleIds) {
        if (QLatin1StringView(row.language.data(), row.language.size()) != language) continue;
        if (!languageKnown) {
            fallback = row.id;
            languageKnown = true;
        }
        if (!territory.isEmpty() &&
            QLatin1StringView(row.territory.data(), row.territory.size()) == territory)
            return row.id;
    }
    return fallback;
}

QString LocaleOfLangId(std::uint16_t id) {
    QString languageAlone;
    // A row with a territory wins at once; one without is only remembered, since a fuller row may
    // follow. 0x0409 meets en first but returns "en_US". Of several names without a territory the
    // first stays: 0x040D gives "he", not "iw".
    for (const LocaleId& row : kLocaleIds) {
        if (row.id != id) continue;
        const QString language = QString::fromLatin1(row.language.data(), row.language.size());
        if (!row.territory.empty())
            return language + u'_' +
                   QString::fromLatin1(row.territory.data(), row.territory.size());
        if (languageAlone.isEmpty()) languageAlone = language;
    }
    return languageAlone.isEmpty() ? QStringLiteral("en_US") : languageAlone;
}

std::uint16_t UserDefaultLangId(const QProcessEnvironment& environment) {
    return LangIdFromLocale(MessagesLocale(environment));
}

// Takes a fresh copy of the process environment on each call; the overload above works on whatever
// environment it is given.
std::uint16_t UserDefaultLangId() {
    return UserDefaultLangId(QProcessEnvironment::systemEnvironment());
}

}  // namespace desktop
