// Operating-system facts: the version record, a few system metrics, the native processor
// architecture, the product type of Windows 6 and later, one registry value, file version texts,
// the Windows folder and the computer name. Everything is answered from one record of raw facts
// that the backend gives (Backend::OperatingSystem), so a simulated machine can be any Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Constants, with the values of the system they come from.

inline constexpr std::uint32_t VER_PLATFORM_WIN32s = 0;
inline constexpr std::uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;  // the 9x family
inline constexpr std::uint32_t VER_PLATFORM_WIN32_NT = 2;

inline constexpr std::uint8_t VER_NT_WORKSTATION = 1;
inline constexpr std::uint8_t VER_NT_DOMAIN_CONTROLLER = 2;
inline constexpr std::uint8_t VER_NT_SERVER = 3;

inline constexpr std::uint16_t VER_SUITE_ENTERPRISE = 0x0002;
inline constexpr std::uint16_t VER_SUITE_TERMINAL = 0x0010;
inline constexpr std::uint16_t VER_SUITE_DATACENTER = 0x0080;
inline constexpr std::uint16_t VER_SUITE_SINGLEUSERTS = 0x0100;
inline constexpr std::uint16_t VER_SUITE_PERSONAL = 0x0200;
inline constexpr std::uint16_t VER_SUITE_BLADE = 0x0400;
inline constexpr std::uint16_t VER_SUITE_STORAGE_SERVER = 0x2000;

inline constexpr int SM_TABLETPC = 86;
inline constexpr int SM_MEDIACENTER = 87;
inline constexpr int SM_SERVERR2 = 89;

inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr std::uint16_t PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

inline constexpr std::uint32_t PRODUCT_UNDEFINED = 0;
inline constexpr std::uint32_t PRODUCT_ULTIMATE = 1;
inline constexpr std::uint32_t PRODUCT_HOME_PREMIUM = 3;
inline constexpr std::uint32_t PRODUCT_STANDARD_SERVER = 7;
inline constexpr std::uint32_t PRODUCT_PROFESSIONAL = 0x30;
inline constexpr std::uint32_t PRODUCT_UNLICENSED = 0xABCDABCDu;

// ---------------------------------------------------------------------------------------------
// The version record. Its size field chooses the form: the basic record (148 bytes) ends after
// the service-pack text; the extended one (156 bytes) adds the service-pack numbers, the suite
// mask and the product type.

struct OSVERSIONINFOEX {
    std::uint32_t dwOSVersionInfoSize = 0;
    std::uint32_t dwMajorVersion = 0;
    std::uint32_t dwMinorVersion = 0;
    std::uint32_t dwBuildNumber = 0;
    std::uint32_t dwPlatformId = 0;
    char szCSDVersion[128] = {};  // zero-terminated
    // Extended fields
    std::uint16_t wServicePackMajor = 0;
    std::uint16_t wServicePackMinor = 0;
    std::uint16_t wSuiteMask = 0;
    std::uint8_t wProductType = 0;
    std::uint8_t wReserved = 0;
};

inline constexpr std::uint32_t OSVERSIONINFO_SIZE = 148;
inline constexpr std::uint32_t OSVERSIONINFOEX_SIZE = 156;
static_assert(offsetof(OSVERSIONINFOEX, wServicePackMajor) == OSVERSIONINFO_SIZE);
static_assert(sizeof(OSVERSIONINFOEX) == OSVERSIONINFOEX_SIZE);

// Fills the record whose dwOSVersionInfoSize says which form it is. The basic form leaves the
// extended fields as they were. False (last error ERROR_INSUFFICIENT_BUFFER) for any other size,
// and for the extended form on a system that only knows the basic one.
bool GetVersionEx(OSVERSIONINFOEX& info);

// SM_TABLETPC, SM_MEDIACENTER, SM_SERVERR2 as the system reports them; 0 for any other index.
int GetSystemMetrics(int index);

struct SYSTEM_INFO {
    std::uint16_t wProcessorArchitecture = 0;  // a PROCESSOR_ARCHITECTURE_ value
};

// The processor of the machine, not of the program. False (last error ERROR_PROC_NOT_FOUND) on
// a system whose kernel32.dll has no GetNativeSystemInfo.
bool GetNativeSystemInfo(SYSTEM_INFO& info);

// The product type (a PRODUCT_ value) of Windows 6 and later. False (last error
// ERROR_PROC_NOT_FOUND) on a system whose kernel32.dll has no GetProductInfo.
bool GetProductInfo(std::uint32_t majorVersion, std::uint32_t minorVersion,
                    std::uint32_t servicePackMajor, std::uint32_t servicePackMinor,
                    std::uint32_t& productType);

// Registry: only HKEY_LOCAL_MACHINE "SYSTEM\CurrentControlSet\Control\ProductOptions" value
// "ProductType" exists (key and value names match without regard to case). Returns ERROR_SUCCESS
// with the text, or ERROR_FILE_NOT_FOUND, as the registry calls return their error.
enum class RegistryRoot : std::uint32_t { LocalMachine = 0x80000002u };
std::uint32_t RegQueryStringValue(RegistryRoot root, const std::string& subKey,
                                  const std::string& valueName, std::string& value);

// The "FileVersion" text of a file's version resource (first language and code page). The file
// is named by its Windows path, matched without regard to case. False (last error
// ERROR_FILE_NOT_FOUND) for a file the machine has no version text for.
bool GetFileVersionString(const std::string& fileName, std::string& version);

// The Windows folder without a trailing backslash ("C:\Windows"). Its first three characters
// are the root of the system volume.
std::string GetWindowsDirectory();

// The machine's NetBIOS name. False (last error ERROR_GEN_FAILURE) when the machine has none.
bool GetComputerName(std::string& name);

// ---------------------------------------------------------------------------------------------
// The raw facts a backend reports. The defaults describe Windows 8 (6.2, build 9200) on a
// 64-bit workstation.

struct OsFacts {
    std::uint32_t platformId = VER_PLATFORM_WIN32_NT;
    std::uint32_t majorVersion = 6;
    std::uint32_t minorVersion = 2;
    std::uint32_t buildNumber = 9200;  // as the record carries it (9x: high word holds the version)
    std::string csdVersion;            // service-pack text, at most 127 characters
    std::uint16_t servicePackMajor = 0;
    std::uint16_t servicePackMinor = 0;
    bool extended = true;  // the extended version record is known
    std::uint8_t productType = VER_NT_WORKSTATION;
    std::uint16_t suiteMask = VER_SUITE_SINGLEUSERTS;
    std::map<int, int> metrics;  // GetSystemMetrics answers; missing indexes are 0
    std::optional<std::uint16_t> nativeArchitecture =
        PROCESSOR_ARCHITECTURE_AMD64;                                       // none: no entry point
    std::optional<std::uint32_t> productInfo = PRODUCT_PROFESSIONAL;        // none: no entry point
    std::optional<std::string> registryProductType = std::string("WinNT");  // none: no value
    std::map<std::string, std::string> fileVersions;  // Windows path -> FileVersion text
    std::string windowsDirectory = "C:\\Windows";
    std::string computerName = "TARVOLIN-PC";  // empty: the machine has none
};

}  // namespace platform
