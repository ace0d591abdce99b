// Which Windows this is: its name with and without the processor architecture, the architecture
// text and the Windows release code that decides the ATA transport of a drive route.
#pragma once

#include <cstdint>
#include <string>

// Windows release codes (there is no code 12).
namespace windowsrelease {
inline constexpr int kWindows95 = 0;
inline constexpr int kWindows98 = 1;  // also any other 9x release except Me
inline constexpr int kWindowsMe = 2;
inline constexpr int kWindowsNt = 3;  // NT 3.x, 4.0 and unknown NT versions of that kind
inline constexpr int kWindows2000 = 4;
inline constexpr int kWindowsXp = 5;     // XP and XP x64 without a service pack or with SP1
inline constexpr int kWindowsXpSp2 = 6;  // the first release that uses the ATA pass-through
inline constexpr int kWindowsXpSp3 = 7;
inline constexpr int kWindowsServer2003 = 8;
inline constexpr int kWindowsVista = 9;
inline constexpr int kWindowsServer2008 = 10;
inline constexpr int kWindows7 = 11;
inline constexpr int kWindows8 = 13;
inline constexpr int kWindowsLater = 99;  // Server 2012, and NT 6.3 or later
}  // namespace windowsrelease

class OS {
  public:
    // Reads the version flags. No CPU-usage baseline is taken: nothing in the system reads one.
    OS();

    // isNT: the NT platform; isNT4: the NT platform with major version 4.
    void ReadVersionFlags();

    // Writes the four facts for the NT platform; for the 9x family only `fullName` and
    // `releaseCode`; for any other platform nothing.
    void GetWindowsName(std::string& fullName, std::string& name, int& releaseCode,
                        std::string& architecture) const;

    // The machine's processor (not the program's) is AMD64 / IA64; false when the system has no
    // GetNativeSystemInfo.
    bool IsX64() const;
    bool IsIA64() const;

    // Copies the "FileVersion" text of the file's version resource into `text` and returns its
    // leading number times 100, truncated ("5.1.2600.2180" gives 510); 0 when no text was read.
    int GetFileVersionText(const std::string& fileName, std::string& text) const;

    std::uint8_t isNT = 0;
    std::uint8_t isNT4 = 0;
};
