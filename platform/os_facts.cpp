// Operating-system facts, answered from the record of raw facts of the active backend.
#include "platform/os_facts.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/backend.h"
#include "platform/backend_state.h"
#include "platform/platform.h"

namespace platform {

namespace {

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

OsFacts Facts() {
    return detail::CurrentBackend()->OperatingSystem();
}

}  // namespace

OsFacts Backend::OperatingSystem() {
    return OsFacts{};
}

bool GetVersionEx(OSVERSIONINFOEX& info) {
    const bool extended = info.dwOSVersionInfoSize == OSVERSIONINFOEX_SIZE;
    if (!extended && info.dwOSVersionInfoSize != OSVERSIONINFO_SIZE) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    const OsFacts facts = Facts();
    if (extended && !facts.extended) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    info.dwMajorVersion = facts.majorVersion;
    info.dwMinorVersion = facts.minorVersion;
    info.dwBuildNumber = facts.buildNumber;
    info.dwPlatformId = facts.platformId;
    std::memset(info.szCSDVersion, 0, sizeof info.szCSDVersion);
    std::memcpy(info.szCSDVersion, facts.csdVersion.data(),
                std::min(facts.csdVersion.size(), sizeof info.szCSDVersion - 1));
    if (extended) {
        info.wServicePackMajor = facts.servicePackMajor;
        info.wServicePackMinor = facts.servicePackMinor;
        info.wSuiteMask = facts.suiteMask;
        info.wProductType = facts.productType;
        info.wReserved = 0;
    }
    return true;
}

int GetSystemMetrics(int index) {
    const OsFacts facts = Facts();
    const auto it = facts.metrics.find(index);
    return it == facts.metrics.end() ? 0 : it->second;
}

bool GetNativeSystemInfo(SYSTEM_INFO& info) {
    const OsFacts facts = Facts();
    if (!facts.nativeArchitecture) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    info.wProcessorArchitecture = *facts.nativeArchitecture;
    return true;
}

bool GetProductInfo(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::uint32_t& productType) {
    const OsFacts facts = Facts();
    if (!facts.productInfo) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    productType = *facts.productInfo;
    return true;
}

std::uint32_t RegQueryStringValue(RegistryRoot root, const std::string& subKey,
                                  const std::string& valueName, std::string& value) {
    static const std::string kProductOptions = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";
    if (root != RegistryRoot::LocalMachine || !SameText(subKey, kProductOptions) ||
        !SameText(valueName, "ProductType"))
        return ERROR_FILE_NOT_FOUND;
    const OsFacts facts = Facts();
    if (!facts.registryProductType) return ERROR_FILE_NOT_FOUND;
    value = *facts.registryProductType;
    return ERROR_SUCCESS;
}

bool GetFileVersionString(const std::string& fileName, std::string& version) {
    const OsFacts facts = Facts();
    for (const auto& [path, text] : facts.fileVersions) {
        if (SameText(path, fileName)) {
            version = text;
            return true;
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

std::string GetWindowsDirectory() {
    return Facts().windowsDirectory;
}

bool GetComputerName(std::string& name) {
    const OsFacts facts = Facts();
    if (facts.computerName.empty()) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    name = facts.computerName;
    return true;
}

}  // namespace platform
