// The user's default language as a Windows language identifier (primary language in the low 10
// bits, country variant above), taken from the locale that governs messages.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <cstdint>

namespace desktop {

inline constexpr std::uint16_t kLangIdEnglishUs = 0x0409;

// The locale name that governs messages, in POSIX order: LC_ALL, then LC_MESSAGES, then LANG;
// the first one that is set and not empty. Empty when none is.
QString MessagesLocale(const QProcessEnvironment& environment);

// "language[_TERRITORY][.codeset][@modifier]" (also with "-") to the identifier: the language
// and territory pair when it is known, else the language's usual country, else English (USA).
// "C", "POSIX", empty and unknown names give 0x0409.
std::uint16_t LangIdFromLocale(const QString& locale);

// The locale name of a user whose language is `id`, "language_TERRITORY" ("ja_JP", "zh_TW"), or
// the language alone for a language known without its countries ("tr"): LangIdFromLocale gives
// `id` back for it. "en_US" for an identifier that LangIdFromLocale never gives.
QString LocaleOfLangId(std::uint16_t id);

// LangIdFromLocale(MessagesLocale(environment)).
std::uint16_t UserDefaultLangId(const QProcessEnvironment& environment);
// The same for this process's environment.
std::uint16_t UserDefaultLangId();

}  // namespace desktop
