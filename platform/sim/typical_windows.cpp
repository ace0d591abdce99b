/*
 * Maps a release code to a full set of raw operating-system facts. TypicalWindows picks a row of
 * its switch and calls one of three builders, one for the 9x family, one for NT before Vista and
 * one for version 6.x. Each builder fills a fresh OsFacts, which then replaces the caller's whole,
 * so nothing set there earlier survives. No state is kept between calls.
 */
#include "platform/sim/typical_windows.h"

#include <cstdint>

namespace platform::sim {

namespace {

// The 9x family keeps the version in the high word of the build number.
constexpr std::uint32_t Build9x(std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
    // Windows 98 SE gives (4 << 24) | (10 << 16) | 2222 = 0x040A08AE. The build has to fit in 16
    // bits, or it would run into the minor version.
    return (major << 24) | (minor << 16) | build;
}

// The three resets mark facts that this family cannot report as absent, whatever OsFacts starts
// with.
OsFacts Windows9x(std::uint32_t minor, std::uint32_t build, const char* csd) {
    OsFacts facts;
    facts.platformId = VER_PLATFORM_WIN32_WINDOWS;
    facts.majorVersion = 4;
    facts.minorVersion = minor;
    facts.buildNumber = Build9x(4, minor, build);
    facts.csdVersion = csd;
    facts.extended = false;
    facts.productType = 0;
    facts.suiteMask = 0;
    facts.nativeArchitecture.reset();
    facts.productInfo.reset();
    facts.registryProductType.reset();
    return facts;
}

// An NT release before Vista: no GetProductInfo; GetNativeSystemInfo arrived with XP.
OsFacts NtBeforeVista(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                      const char* csd, std::uint16_t servicePack, std::uint8_t productType,
                      std::uint16_t suiteMask, const char* registryType) {
    // platformId and extended are not set by the two NT builders, so these releases take the
    // defaults of OsFacts.
    OsFacts facts;
    facts.majorVersion = major;
    facts.minorVersion = minor;
    facts.buildNumber = build;
    facts.csdVersion = csd;
    facts.servicePackMajor = servicePack;
    facts.productType = productType;
    facts.suiteMask = suiteMask;
    facts.productInfo.reset();
    facts.registryProductType = registryType;
    // Lets 5.1 and 5.2 through; NT 4.0 and 5.0 report no native architecture. The value is fixed
    // to 32-bit Intel, so an x64 edition cannot be built with this helper.
    if (major == 5 && minor >= 1)
        facts.nativeArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
    else
        facts.nativeArchitecture.reset();
    return facts;
}

OsFacts NtFromVista(std::uint32_t minor, std::uint32_t build, const char* csd,
                    std::uint16_t servicePack, std::uint8_t productType, std::uint16_t suiteMask,
                    std::uint16_t architecture, std::uint32_t product) {
    OsFacts facts;
    facts.majorVersion = 6;
    facts.minorVersion = minor;
    facts.buildNumber = build;
    facts.csdVersion = csd;
    facts.servicePackMajor = servicePack;
    facts.productType = productType;
    facts.suiteMask = suiteMask;
    facts.nativeArchitecture = architecture;
    facts.productInfo = product;
    // Any type other than workstation reads as "ServerNT"; the switch below passes just
    // VER_NT_SERVER besides it.
    facts.registryProductType = productType == VER_NT_WORKSTATION ? "WinNT" : "ServerNT";
    return facts;
}

// A server sets both bits when Remote Desktop serves administration and not application sharing.
constexpr std::uint16_t kServerSuite = VER_SUITE_TERMINAL | VER_SUITE_SINGLEUSERTS;

}  // namespace

bool TypicalWindows(int releaseCode, OsFacts& facts) {
    switch (releaseCode) {
        case 0:  // Windows 95
            facts = Windows9x(0, 950, "");
            return true;
        case 1:  // Windows 98 SE
            // The spaces belong to the value: version checks look for the A in the second
            // character.
            facts = Windows9x(10, 2222, " A ");
            return true;
        case 2:  // Windows Me
            facts = Windows9x(90, 3000, " ");
            return true;
        case 3:  // Windows NT 4.0 Service Pack 6
            facts = NtBeforeVista(4, 0, 1381, "Service Pack 6", 6, VER_NT_WORKSTATION, 0, "WinNT");
            return true;
        case 4:  // Windows 2000 Professional Service Pack 4
            facts = NtBeforeVista(5, 0, 2195, "Service Pack 4", 4, VER_NT_WORKSTATION, 0, "WinNT");
            return true;
        case 5:  // Windows XP Professional Service Pack 1
            // XP keeps build 2600 through its service packs, so the text and the number alone tell
            // cases 5 to 7 apart and must change together.
            facts = NtBeforeVista(5, 1, 2600, "Service Pack 1", 1, VER_NT_WORKSTATION,
                                  VER_SUITE_SINGLEUSERTS, "WinNT");
            return true;
        case 6:  // Windows XP Professional Service Pack 2
            facts = NtBeforeVista(5, 1, 2600, "Service Pack 2", 2, VER_NT_WORKSTATION,
                                  VER_SUITE_SINGLEUSERTS, "WinNT");
            return true;
        case 7:  // Windows XP Professional Service Pack 3
            facts = NtBeforeVista(5, 1, 2600, "Service Pack 3", 3, VER_NT_WORKSTATION,
                                  VER_SUITE_SINGLEUSERTS, "WinNT");
            return true;
        case 8:  // Windows Server 2003 Service Pack 2
            facts = NtBeforeVista(5, 2, 3790, "Service Pack 2", 2, VER_NT_SERVER, kServerSuite,
                                  "ServerNT");
            return true;
        case 9:  // Windows Vista Home Premium Service Pack 2, 32-bit
            // Vista's service packs do raise the build, so 6002 has to agree with the service pack
            // given here.
            facts = NtFromVista(0, 6002, "Service Pack 2", 2, VER_NT_WORKSTATION,
                                VER_SUITE_SINGLEUSERTS | VER_SUITE_PERSONAL,
                                PROCESSOR_ARCHITECTURE_INTEL, PRODUCT_HOME_PREMIUM);
            return true;
        case 10:  // Windows Server 2008 R2 Standard Service Pack 1
            // Shares 6.1.7601 with case 11; product type, suite and product tell the server from
            // the workstation.
            facts = NtFromVista(1, 7601, "Service Pack 1", 1, VER_NT_SERVER, kServerSuite,
                                PROCESSOR_ARCHITECTURE_AMD64, PRODUCT_STANDARD_SERVER);
            return true;
        case 11:  // Windows 7 Ultimate Service Pack 1, 64-bit
            facts =
                NtFromVista(1, 7601, "Service Pack 1", 1, VER_NT_WORKSTATION,
                            VER_SUITE_SINGLEUSERTS, PROCESSOR_ARCHITECTURE_AMD64, PRODUCT_ULTIMATE);
            return true;
        case 13:  // Windows 8 Pro, 64-bit
            facts = NtFromVista(2, 9200, "", 0, VER_NT_WORKSTATION, VER_SUITE_SINGLEUSERTS,
                                PROCESSOR_ARCHITECTURE_AMD64, PRODUCT_PROFESSIONAL);
            return true;
        case 99:  // Windows Server 2012 Standard
            facts = NtFromVista(2, 9200, "", 0, VER_NT_SERVER, kServerSuite,
                                PROCESSOR_ARCHITECTURE_AMD64, PRODUCT_STANDARD_SERVER);
            return true;
        default:
            // The caller's facts stay as they were.
            return false;
    }
}

const char* KnownReleaseCodes() {
    // Kept by hand: a case added to the switch or removed from it must be changed here too.
    return "0-11, 13 or 99";
}

}  // namespace platform::sim
