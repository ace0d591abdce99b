// A system locale whose decimal separator is a comma, for the tests that make sure drive texts
// keep their point under one. A fresh machine may have none installed (scripts/install-deps.sh
// makes de_DE.UTF-8): the tests then skip, unless TARVOLIN_REQUIRE_COMMA_LOCALE is set (CI sets
// it), when they fail.
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

namespace testsupport {

// The name of an installed comma-decimal locale; empty when there is none. Leaves the C
// library's locale as it found it.
inline std::string FindCommaDecimalLocale() {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::string found;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8",
                             "nl_NL.UTF-8", "ru_RU.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr && std::localeconv()->decimal_point[0] == ',') {
            found = name;
            break;
        }
    }
    std::setlocale(LC_ALL, previous.c_str());
    return found;
}

inline bool CommaLocaleRequired() {
    const char* required = std::getenv("TARVOLIN_REQUIRE_COMMA_LOCALE");
    return required != nullptr && *required != '\0' && std::string(required) != "0";
}

}  // namespace testsupport

// Skips the test when no comma-decimal locale is installed, or fails it where one is required.
#define TARVOLIN_NEED_COMMA_LOCALE(name)                                                      \
    do {                                                                                      \
        if (!(name).empty()) break;                                                           \
        if (testsupport::CommaLocaleRequired())                                               \
            FAIL() << "no locale with a decimal comma is installed (scripts/install-deps.sh " \
                      "makes de_DE.UTF-8)";                                                   \
        GTEST_SKIP() << "no locale with a decimal comma is installed";                        \
    } while (false)
