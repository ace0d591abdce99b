// The update check's rules without window or network: reading the server's reply, the query's
// address, and when a reply is an offer that is safe to download.
#include "toolbox/update_offer.h"

#include <gtest/gtest.h>

namespace {

using toolbox::_PROGRAM_UPDATE_INFO_;

// One row of the extraction table. An empty `value` stands both for a key with nothing after it
// and for a failed search, since the extraction returns an empty string for either.
struct ExtractCase {
    const char* text;
    const char* key;
    const char* terminator;
    const char* value;
};

// The search for the terminator starts behind the key, and the value is whatever lies between. In
// "xA=A=1<br/>" the key is first found at index 1, so the value is "A=1": a second key inside the
// value is plain text.
TEST(UpdateOfferTest, ExtractValueTakesTheTextBetweenTheFirstKeyAndTheNextTerminator) {
    const ExtractCase cases[] = {
        {"A=1<br/>B=2<br/>", "B=", "<br/>", "2"},
        {"A=1<br/>B=2<br/>", "A=", "<br/>", "1"},
        {"A=<br/>", "A=", "<br/>", ""},
        {"A=1<br/>A=2<br/>", "A=", "<br/>", "1"},
        {"A=1", "A=", "<br/>", ""},       // no terminator after the key
        {"<br/>A=1", "A=", "<br/>", ""},  // a terminator before the key does not count
        {"B=2<br/>", "A=", "<br/>", ""},  // no key
        {"a=1<br/>", "A=", "<br/>", ""},  // keys are case-sensitive
        {"xA=A=1<br/>", "A=", "<br/>", "A=1"},
    };
    for (const ExtractCase& c : cases)
        EXPECT_EQ(toolbox::ExtractValue(c.text, c.key, c.terminator).toStdString(), c.value)
            << c.text << " / " << c.key;
}

struct ReplyCase {
    const char* reply;
    const char* downloadUrl;
    const char* packageVersion;
};

// The two fields treat a missing terminator differently: a last address is read to the end of the
// reply, while a last version reads as empty. As an empty version is never offered, a reply cut
// off within its version gives no offer. "NULL" passes through reading unchanged; it is refused
// later, by the offer rule.
TEST(UpdateOfferTest, ReplyNamesAddressAndVersionInAnyOrderAndALastAddressNeedsNoTerminator) {
    const ReplyCase cases[] = {
        {"DownLoadURL=http://h/p.rar<br/>Version=1.2.0<br/>", "http://h/p.rar", "1.2.0"},
        {"Version=1.2.0<br/>DownLoadURL=http://h/p.rar<br/>", "http://h/p.rar", "1.2.0"},
        {"Version=1.2.0<br/>DownLoadURL=http://h/p.rar", "http://h/p.rar", "1.2.0"},
        {"DownLoadURL=http://h/p.rar<br/>Version=1.2.0", "http://h/p.rar", ""},
        {"DownLoadURL= http://h/p.rar \r\n<br/>Version= 1.2.0 <br/>", "http://h/p.rar", "1.2.0"},
        {"DownLoadURL=NULL<br/>Version=1.2.0<br/>", "NULL", "1.2.0"},
        {"no package", "", ""},
    };
    for (const ReplyCase& c : cases) {
        const _PROGRAM_UPDATE_INFO_ info = toolbox::ReadUpdateInfo(c.reply);
        EXPECT_EQ(info.downloadUrl.toStdString(), c.downloadUrl) << c.reply;
        EXPECT_EQ(info.packageVersion.toStdString(), c.packageVersion) << c.reply;
    }
}

// The firmware is cut to eight characters before it is encoded: the seven of "X=1?+%/" all survive
// although they become seventeen. Encoding works on UTF-8 bytes, so the one character é gives
// %C3%A9, and an encoded line break cannot end the request line early.
TEST(UpdateOfferTest, QueryCarriesTheFirstEightCharactersOfTheFirmwarePercentEncoded) {
    const std::pair<QString, const char*> cases[] = {
        {"W1X00100", "/file_compare.asp?FWNAME=W1X00100"},
        {"W1X001009999", "/file_compare.asp?FWNAME=W1X00100"},
        {"", "/file_compare.asp?FWNAME="},
        {"A B&C#D", "/file_compare.asp?FWNAME=A%20B%26C%23D"},
        {"A\r\nB", "/file_compare.asp?FWNAME=A%0D%0AB"},
        {"X=1?+%/", "/file_compare.asp?FWNAME=X%3D1%3F%2B%25%2F"},
        {QString::fromUtf8("F\xC3\xA9"), "/file_compare.asp?FWNAME=F%C3%A9"},
        {"a.b_c-d~", "/file_compare.asp?FWNAME=a.b_c-d~"},
    };
    for (const auto& [firmware, path] : cases)
        EXPECT_EQ(toolbox::UpdateQueryPath(firmware).toStdString(), path) << firmware.toStdString();
}

TEST(UpdateOfferTest, PackageNameIsLettersDigitsDotsUnderscoresAndDashesWithoutDoubleDots) {
    for (const char* safe : {"1.2.0", "FW_2024-01", "a", "V1.2.0b", "-1"})
        EXPECT_TRUE(toolbox::IsSafePackageName(safe)) << safe;
    // Letters means ASCII letters only, which the last name, decoded from UTF-8, checks. "1.2.0\n"
    // catches a pattern whose end anchor also matches before a final line break.
    for (const char* unsafe : {"", "../x", "..", "1..2", "a/b", "a\\b", "/etc/passwd", "1.2 0",
                               "C:x", "1.2.0\n", "a*b", "\xC3\xA9t\xC3\xA9"})
        EXPECT_FALSE(toolbox::IsSafePackageName(QString::fromUtf8(unsafe))) << unsafe;
    // The longest accepted name has 64 characters; one more is refused.
    EXPECT_TRUE(toolbox::IsSafePackageName(QString(64, u'v')));
    EXPECT_FALSE(toolbox::IsSafePackageName(QString(65, u'v'))) << "longer than a file name may be";
}

TEST(UpdateOfferTest, DownloadAddressIsAnAbsoluteHttpOrHttpsAddressOfAHost) {
    for (const char* good : {"http://dl.korvane.example/fw/1.2.0.rar", "https://h/p",
                             "HTTP://h:8080/p?x=1", "http://127.0.0.1:1234/p.rar"})
        EXPECT_TRUE(toolbox::IsDownloadAddress(good)) << good;
    for (const char* bad :
         {"", "NULL", "file:///etc/passwd", "ftp://h/p.rar", "javascript:alert(1)", "/fw/1.2.0.rar",
          "//h/p.rar", "http:///p", "http:p.rar", "h/p.rar", "http://h/p q", "data:text/plain,x"})
        EXPECT_FALSE(toolbox::IsDownloadAddress(bad)) << bad;
}

struct OfferCase {
    const char* downloadUrl;
    const char* packageVersion;
    bool offered;
};

TEST(UpdateOfferTest, OfferNeedsAnAddressASafeNameAndAVersionOtherThanOurs) {
    const OfferCase cases[] = {
        {"http://h/p.rar", "1.2.0", true},
        {"http://h/p.rar", "1.1.10", true},  // not ours, though it begins with it
        {"http://h/p.rar", "1.1", true},
        {"http://h/p.rar", "1.1.1", false},
        {"http://h/p.rar", "1.1.1a", true},
        {"NULL", "1.2.0", false},
        {"", "1.2.0", false},
        {"null", "1.2.0", false},
        {"file:///tmp/p.rar", "1.2.0", false},
        {"http://h/p.rar", "", false},
        {"http://h/p.rar", "../x", false},
        {"http://h/p.rar", "a/b", false},
    };
    // The braces fill the address first and the version second.
    for (const OfferCase& c : cases)
        EXPECT_EQ(toolbox::OffersUpdate({c.downloadUrl, c.packageVersion}, "1.1.1"), c.offered)
            << c.downloadUrl << " " << c.packageVersion;
}

// Runs reading and offering together: reading trims " 1.1.1 " to "1.1.1", which then equals our
// version.
TEST(UpdateOfferTest, VersionWithBlanksAroundItIsOurOwnAndNoOffer) {
    const _PROGRAM_UPDATE_INFO_ info =
        toolbox::ReadUpdateInfo("DownLoadURL=http://h/p.rar<br/>Version= 1.1.1 <br/>");
    EXPECT_FALSE(toolbox::OffersUpdate(info, "1.1.1"));
}

}  // namespace
