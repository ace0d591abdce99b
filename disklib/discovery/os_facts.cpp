/*
 * Asks Windows for its version record and turns it into a display name, an edition, a service pack
 * text, an architecture and a numeric release code. The naming call first reads the record, then
 * splits by platform: the 9x family is named from minor version and build alone, while NT systems
 * pass through name, edition and service pack helpers whose results are joined at the end. The
 * edition source depends on the major version and on whether the extended record could be read.
 * The two NT flags are set at construction from a separate query, and the naming path does not use
 * them. The record itself is not kept, so a later call queries the system again.
 */
#include "disklib/discovery/os_facts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <string_view>

#include "disklib/discovery/discovery_text.h"
#include "platform/os_facts.h"
#include "platform/platform.h"

namespace {

using namespace windowsrelease;

// Pairs the display name with the release code so that both come from the same branch and cannot
// disagree.
struct NameAndCode {
    std::string name;
    int code = 0;
};

// The version record, extended when the system knows that form. The extended fields of a basic
// record stay zero, so that they count as absent.
bool ReadVersion(platform::OSVERSIONINFOEX& info, bool& extended) {
    info = {};
    info.dwOSVersionInfoSize = platform::OSVERSIONINFOEX_SIZE;
    extended = platform::GetVersionEx(info);
    if (extended) return true;
    // The record is cleared again so that nothing from the refused extended call remains. The size
    // field tells the system which form is wanted and has to be set before the call.
    info = {};
    info.dwOSVersionInfoSize = platform::OSVERSIONINFO_SIZE;
    return platform::GetVersionEx(info);
}

std::string Decimal(std::uint32_t value) {
    return std::to_string(value);
}

std::string VersionText(const platform::OSVERSIONINFOEX& info) {
    return Decimal(info.dwMajorVersion) + "." + Decimal(info.dwMinorVersion);
}

// ---- The 9x family

NameAndCode Windows9xName(std::uint32_t minor, std::uint32_t build) {
    switch (minor) {
        case 0:
            // Build 1111 is tested ahead of the ranges because it is also below 1212 and would
            // otherwise be named plain Windows 95. Build 950 gives "Windows 95", 1212 and 1213
            // give OSR2.1, and 1214 gives OSR2.5.
            if (build == 1111) return {"Windows 95 OSR2", kWindows95};
            if (build < 1212) return {"Windows 95", kWindows95};
            if (build <= 1213) return {"Windows 95 OSR2.1", kWindows95};
            return {"Windows 95 OSR2.5", kWindows95};
        case 10:
            if (build < 2000) return {"Windows 98", kWindows98};
            if (build < 2222) return {"Windows 98 SP1", kWindows98};
            return {"Windows 98 SE", kWindows98};
        case 90:
            return {"Windows Me", kWindowsMe};
        default:
            return {"Windows 9x", kWindows98};
    }
}

// ---- The NT platform

bool IsWorkstation(const platform::OSVERSIONINFOEX& info) {
    // False for a basic record, whose product type stays zero; the names and editions that depend
    // on this test then take their other branch.
    return info.wProductType == platform::VER_NT_WORKSTATION;
}

NameAndCode NtName(const platform::OSVERSIONINFOEX& info, const OS& os) {
    const std::uint32_t major = info.dwMajorVersion;
    const std::uint32_t minor = info.dwMinorVersion;
    const bool workstation = IsWorkstation(info);
    if (major == 3) return {"Windows NT3." + Decimal(minor), kWindowsNt};
    if (major == 4 && minor == 0) return {"Windows NT4", kWindowsNt};
    if (major == 5 && minor == 0) return {"Windows 2000", kWindows2000};
    if (major == 5 && minor == 1) return {"Windows XP", kWindowsXp};
    // Version 5.2 is shared by the 2003 servers and 64-bit XP, so the number alone cannot decide.
    // The workstation test also needs an x64 processor before the system is called XP; what
    // remains is plain Server 2003.
    if (major == 5 && minor == 2) {
        if (platform::GetSystemMetrics(platform::SM_SERVERR2) != 0)
            return {"Windows Server 2003 R2", kWindowsServer2003};
        if (info.wSuiteMask == platform::VER_SUITE_STORAGE_SERVER)
            return {"Windows Storage Server 2003", kWindowsServer2003};
        if (workstation && os.IsX64()) return {"Windows XP", kWindowsXp};
        return {"Windows Server 2003", kWindowsServer2003};
    }
    if (major == 6 && minor == 0)
        return workstation ? NameAndCode{"Windows Vista", kWindowsVista}
                           : NameAndCode{"Windows Server 2008", kWindowsServer2008};
    // Windows 7 has a release code of its own, while Server 2008 R2 shares the one of Server 2008;
    // only the name tells those two servers apart.
    if (major == 6 && minor == 1)
        return workstation ? NameAndCode{"Windows 7", kWindows7}
                           : NameAndCode{"Windows Server 2008 R2", kWindowsServer2008};
    if (major == 6 && minor == 2)
        return workstation ? NameAndCode{"Windows 8", kWindows8}
                           : NameAndCode{"Windows Server 2012", kWindowsLater};
    if (major < 6 || minor <= 2) return {"Windows NT " + VersionText(info), kWindowsNt};
    return {"Windows " + VersionText(info), kWindowsLater};
}

// The leading decimal number of a text, as its whole part and the first `fractionDigits` digits
// of its fraction ("5.1.2600" with 2 gives 5 and 10): exact where a binary fraction is not.
bool LeadingDecimal(std::string_view text, int fractionDigits, long long& whole,
                    long long& fraction) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    whole = 0;
    fraction = 0;
    bool digits = false;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        // Capping at each digit keeps the product small enough for long long however many digits
        // the text has.
        whole = std::min<long long>(whole * 10 + (text[at] - '0'), INT_MAX);
        digits = true;
    }
    if (at < text.size() && text[at] == '.') ++at;
    // Runs a fixed number of times, so a short fraction is padded with zeros: "5.1" and "5.1.2600"
    // both give 10 for two digits, because the second dot stops the reading but not the scaling.
    // Further digits are dropped without rounding.
    for (int i = 0; i < fractionDigits; ++i) {
        fraction *= 10;
        if (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            fraction += text[at] - '0';
            ++at;
            digits = true;
        }
    }
    return digits;
}

// The Media Center year from the version text of ehshell.exe ("5.1.2600.2180").
std::string MediaCenterYear(std::string text) {
    // With "5.1." removed, the rest reads as one decimal number, build before the point and
    // revision after it: "5.1.2600.2180" becomes 2600.218, which is above 2600.12 and within
    // 2600.25, hence 2004. The text is a copy, so the caller's string keeps its prefix. If no
    // number can be read, the zero stays and the answer is 2002.
    const std::size_t at = text.find("5.1.");
    if (at != std::string::npos) text.erase(at, 4);
    double number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::fixed);
    if (number <= 2600.12) return "2002";
    if (number <= 2600.25) return "2004";
    return "2005";
}

// Media Center edition by the version of its shell, else the Tablet PC edition.
void MediaCenterOrTabletEdition(const OS& os, std::string& edition) {
    // An edition found here replaces the one already chosen, such as "Professional". When the
    // shell's version cannot be read or does not start with 5.1, the earlier edition stands and
    // the tablet metric is not consulted.
    if (platform::GetSystemMetrics(platform::SM_MEDIACENTER) != 0) {
        std::string version;
        const std::string shell = platform::GetWindowsDirectory() + "\\ehome\\ehshell.exe";
        if (os.GetFileVersionText(shell, version) != 0 && version.starts_with("5.1"))
            edition = "Media Center " + MediaCenterYear(version);
    } else if (platform::GetSystemMetrics(platform::SM_TABLETPC) != 0) {
        edition = "Tablet PC";
    }
}

// Covers major version 5 only; for older systems the result is empty. The suite bits are not
// exclusive, so the order of the tests decides: a server with both the datacenter and the
// enterprise bit is named after datacenter.
std::string EditionFromExtendedRecord(const platform::OSVERSIONINFOEX& info, const OS& os) {
    const std::uint16_t suite = info.wSuiteMask;
    const bool server = info.wProductType == platform::VER_NT_SERVER ||
                        info.wProductType == platform::VER_NT_DOMAIN_CONTROLLER;
    std::string edition;
    if (info.dwMajorVersion == 5 && info.dwMinorVersion == 0) {
        if (IsWorkstation(info))
            edition = "Professional";
        else if (server && (suite & platform::VER_SUITE_DATACENTER) != 0)
            edition = "DataCenter Server";
        else if (server && (suite & platform::VER_SUITE_ENTERPRISE) != 0)
            edition = "Advanced Server";
        else if (server)
            edition = "Server";
    } else if (info.dwMajorVersion == 5) {
        // The personal bit comes before the workstation test because Home Edition is a workstation
        // too and would otherwise be called Professional.
        if ((suite & platform::VER_SUITE_PERSONAL) != 0)
            edition = "Home Edition";
        else if ((suite & platform::VER_SUITE_DATACENTER) != 0)
            edition = "Datacenter Edition";
        else if ((suite & platform::VER_SUITE_ENTERPRISE) != 0)
            edition = "Enterprise Edition";
        else if ((suite & platform::VER_SUITE_BLADE) != 0)
            edition = "Web Edition";
        else if (IsWorkstation(info))
            edition = "Professional";
        // Runs last, since it refines the edition picked above.
        MediaCenterOrTabletEdition(os, edition);
    }
    return edition;
}

std::string EditionFromRegistry() {
    std::string type;
    if (platform::RegQueryStringValue(platform::RegistryRoot::LocalMachine,
                                      "SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                                      "ProductType", type) != platform::ERROR_SUCCESS)
        return {};
    // Upper case makes the comparisons below independent of how the registry value is written. An
    // unknown type gives an empty edition.
    type = discoverytext::Upper(type);
    if (type == "WINNT") return "Workstation";
    if (type == "LANMANNT") return "Server";
    if (type == "SERVERNT") return "Advanced Server";
    return {};
}

struct ProductEdition {
    std::uint32_t type;
    const char* text;
};

// Searched by type rather than indexed, as the unlicensed code lies far outside the run from 1 to
// 28. A type without an entry yields an empty edition.
constexpr ProductEdition kProductEditions[] = {
    {1, "Ultimate Edition"},
    {2, "Home Basic Edition"},
    {3, "Home Premium Edition"},
    {4, "Enterprise Edition"},
    {5, "Home Basic Edition N"},
    {6, "Business Edition"},
    {7, "Server Standard Edition (full installation)"},
    {8, "Datacenter Edition (Full installation)"},
    {9, "Small Business Server"},
    {10, "Enterprise Edition (Full installation)"},
    {11, "Starter Edition"},
    {12, "Datacenter Edition (Server Core installation)"},
    {13, "Server Standard Edition (core installation)"},
    {14, "Enterprise Edition (Server Core installation)"},
    {15, "Datacenter Enterprise Edition for Itanium-based Systems"},
    {16, "Business Edition N"},
    {17, "Web Server Edition"},
    {18, "Cluster Server Edition"},
    {19, "Home Server Edition"},
    {20, "Storage Server Express Edition"},
    {21, "Storage Server Standard Edition"},
    {22, "Storage Server Workgroup Edition"},
    {23, "Storage Server Enterprise Edition"},
    {24, "Server for Small Business Edition"},
    {25, "Small Business Server Premium Edition"},
    {26, "Home Premium Edition N"},
    {27, "Enterprise Edition N"},
    {28, "Ultimate Edition N"},
    {platform::PRODUCT_UNLICENSED, "Unlicensed"},
};

std::string EditionFromProductInfo(const platform::OSVERSIONINFOEX& info) {
    std::uint32_t type = 0;
    if (!platform::GetProductInfo(info.dwMajorVersion, info.dwMinorVersion, 0, 0, type)) return {};
    for (const ProductEdition& edition : kProductEditions)
        if (edition.type == type) return edition.text;
    return {};
}

std::string EditionText(const platform::OSVERSIONINFOEX& info, bool extended, const OS& os) {
    // GetProductInfo exists from Vista on, so the major version is checked first. Below 6, the
    // suite and product type are used when the extended record was read; a basic record lacks
    // them, and the registry answers instead.
    if (info.dwMajorVersion >= 6) return EditionFromProductInfo(info);
    return extended ? EditionFromExtendedRecord(info, os) : EditionFromRegistry();
}

std::string ServicePackText(const platform::OSVERSIONINFOEX& info) {
    // The length is bounded by the array, so a text that fills it without a terminator is not read
    // past its end. "Service Pack 2" becomes "SP2"; a text without that phrase is returned
    // unchanged.
    const std::size_t length = strnlen(info.szCSDVersion, sizeof info.szCSDVersion);
    std::string text(info.szCSDVersion, length);
    static const std::string kServicePack = "Service Pack ";
    const std::size_t at = text.find(kServicePack);
    if (at != std::string::npos) text.replace(at, kServicePack.size(), "SP");
    return text;
}

// XP's service pack decides between the IDE and the ATA pass-through.
int ReleaseCodeWithServicePack(int code, const std::string& servicePack) {
    // Other systems keep their code whatever their service pack. For XP, "SP2" and "SP3" select
    // their own codes, while "SP1" or no service pack leaves the plain XP code. 64-bit XP takes
    // part too, since it carries the same code.
    if (code != kWindowsXp || servicePack.empty()) return code;
    if (servicePack.find('2') != std::string::npos) return kWindowsXpSp2;
    if (servicePack.find('3') != std::string::npos) return kWindowsXpSp3;
    return code;
}

}  // namespace

OS::OS() {
    ReadVersionFlags();
}

void OS::ReadVersionFlags() {
    platform::OSVERSIONINFOEX info{};
    info.dwOSVersionInfoSize = platform::OSVERSIONINFO_SIZE;
    // Cleared before the query, so a failed call leaves both flags saying "not NT". The basic
    // record is enough here, as only platform and major version are read.
    isNT = 0;
    isNT4 = 0;
    if (!platform::GetVersionEx(info)) return;
    isNT = info.dwPlatformId == platform::VER_PLATFORM_WIN32_NT ? 1 : 0;
    // The platform has to be tested as well, because Windows 95, 98 and Me also report major
    // version 4.
    isNT4 = isNT != 0 && info.dwMajorVersion == 4 ? 1 : 0;
}

// The native query describes the machine even when a 32-bit process runs on a 64-bit system. A
// failed query counts as not x64.
bool OS::IsX64() const {
    platform::SYSTEM_INFO system;
    return platform::GetNativeSystemInfo(system) &&
           system.wProcessorArchitecture == platform::PROCESSOR_ARCHITECTURE_AMD64;
}

bool OS::IsIA64() const {
    platform::SYSTEM_INFO system;
    return platform::GetNativeSystemInfo(system) &&
           system.wProcessorArchitecture == platform::PROCESSOR_ARCHITECTURE_IA64;
}

// Returns the version times one hundred, so "5.1.2600.2180" gives 510, and 0 when no version is
// found or it has no leading number. In the latter case the text is still filled in; otherwise a
// failure leaves it empty.
int OS::GetFileVersionText(const std::string& fileName, std::string& text) const {
    text.clear();
    std::string version;
    if (!platform::GetFileVersionString(fileName, version) || version.empty()) return 0;
    text = version;
    long long whole = 0;
    long long hundredths = 0;
    if (!LeadingDecimal(version, 2, whole, hundredths)) return 0;
    return static_cast<int>(std::min<long long>(whole * 100 + hundredths, INT_MAX));
}

void OS::GetWindowsName(std::string& fullName, std::string& name, int& releaseCode,
                        std::string& architecture) const {
    platform::OSVERSIONINFOEX info;
    bool extended = false;
    // The caller's strings and code stay untouched when the version cannot be read, and likewise
    // for a platform that is neither 9x nor NT, so they should hold usable values beforehand.
    if (!ReadVersion(info, extended)) return;

    if (info.dwPlatformId == platform::VER_PLATFORM_WIN32_WINDOWS) {
        // On 9x the high word of the build number repeats the version, so it is masked off:
        // 0x040A08AE leaves 2222, which gives "Windows 98 SE [4.10 Build 2222]". This branch sets
        // the full name and the code but neither the short name nor the architecture.
        const std::uint32_t build = info.dwBuildNumber & 0xFFFF;
        const NameAndCode windows = Windows9xName(info.dwMinorVersion, build);
        fullName = windows.name + " [" + VersionText(info) + " Build " + Decimal(build) + "]";
        releaseCode = windows.code;
        return;
    }
    if (info.dwPlatformId != platform::VER_PLATFORM_WIN32_NT) return;

    const NameAndCode windows = NtName(info, *this);
    const std::string edition = EditionText(info, extended, *this);
    const std::string servicePack = ServicePackText(info);
    releaseCode = ReleaseCodeWithServicePack(windows.code, servicePack);
    // "x86" is the fallback whenever neither 64-bit test succeeds, which includes a failed
    // processor query.
    architecture = IsX64() ? "x64" : IsIA64() ? "IA64" : "x86";

    // The formats keep the edition's space even when the edition is empty.
    std::string words = windows.name + " " + edition;
    if (!servicePack.empty()) words += " " + servicePack;
    // XP Professional with its second service pack becomes "Windows XP Professional SP2 [5.1 Build
    // 2600]", and the full name adds " (x86)". With no edition and no service pack, two spaces
    // stand before the bracket.
    name = words + " [" + VersionText(info) + " Build " + Decimal(info.dwBuildNumber) + "]";
    fullName = name + " (" + architecture + ")";
}
