// The choice of the language block from a Windows language identifier, and what follows from
// the block: the registration page of the language and the layout variants of the window.
// Pure functions; the window keeps the results (LanguageBase, registrationUrl).
#pragma once

#include <QLocale>
#include <QRect>
#include <QString>
#include <cstdint>

namespace desktop {

struct LanguageChoice {
    std::uint16_t languageBase = 0;  // first number of the chosen block
    QString registrationFolder;      // "/en/", "/tw/", "/cn/", ...
    QString registrationUrl;         // server + folder + "registration.asp?"
};

// The low 8 bits of the identifier choose the block; for Chinese the whole identifier decides.
// Languages without a registration folder of their own keep the English page. The Arabic block
// is never chosen.
LanguageChoice ChooseLanguage(std::uint16_t languageId, const QString& registrationServer);
// The same with RegistrationServer() (TARVOLIN_SERVER or the built-in server).
LanguageChoice ChooseLanguage(std::uint16_t languageId);

// server + folder + "registration.asp?"; the registration appends its query to it.
QString RegistrationPage(const QString& server, const QString& folder);

// The language of the block as a locale (Arabic reads right to left); English for a base that
// has no block.
QLocale BlockLocale(std::uint16_t languageBase);

// Columns 2 to 4 of the SMART grid. Spanish, Portuguese and Danish always get the header text's
// width + 70; the other languages get it only when the column is narrower than the header text.
// The header text's width is the width its header section needs to show it whole.
bool GridColumnsAlwaysWiden(std::uint16_t languageBase);
int SmartGridColumnWidth(std::uint16_t languageBase, int currentWidth, int headerTextWidth);

// The scan button's caption may take two lines in Italian, Polish, Portuguese, Russian and
// Spanish: fixed place kWrappedScanCaption, word wrap on, no automatic sizing. Otherwise it sizes
// itself on one line at top kSingleLineScanCaptionTop, centred on the button picture. Either way
// it keeps inside the button's rim: the wrapped place is the 126 x 30 button at (318, 161) less
// its rim and round ends.
bool ScanCaptionWraps(std::uint16_t languageBase);
inline constexpr QRect kWrappedScanCaption{327, 163, 110, 26};  // left, top, width, height
inline constexpr int kSingleLineScanCaptionTop = 165;

}  // namespace desktop
