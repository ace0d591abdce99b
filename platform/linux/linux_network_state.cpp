/*
 * Decides from routing table texts whether a default route leads out through a working interface.
 * HasLiveDefaultRoute tries the IPv4 text first and the IPv6 text only when that yields nothing.
 * Both parsers split a line into fields, keep the all-zero destinations and pass flags and device
 * name to LiveRoute, which asks the InterfaceLive callback last. SysfsInterfaceLive builds such a
 * callback over a sysfs tree. Short lines and unparsable numbers count as "not live", not as
 * errors.
 */
#include "platform/linux/linux_network_state.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace platform::linuxhost {

namespace {

// Route flags (linux/route.h) and interface flags (linux/if.h).
constexpr unsigned kRouteUp = 0x0001;
constexpr unsigned kRouteReject = 0x0200;
constexpr unsigned kInterfaceUp = 0x1;
constexpr unsigned kInterfaceLoopback = 0x8;

std::vector<std::string> Fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    return fields;
}

// Takes at most eight digits after an optional 0x, so the value fits 32 bits: "0x1003" gives 4099.
// Empty, longer or non-hexadecimal text gives nullopt, which stays distinct from a real 0.
std::optional<unsigned> HexNumber(std::string text) {
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) text.erase(0, 2);
    if (text.empty() || text.size() > 8) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return value;
}

// Works on the text because an IPv6 address has 32 digits, more than HexNumber accepts. An empty
// field is not zero.
bool AllZeros(const std::string& text) {
    return !text.empty() && text.find_first_not_of('0') == std::string::npos;
}

// A route without a device ("*": blackhole, unreachable) names no interface, nor does a name
// that would leave the interfaces' folder.
bool IsInterfaceName(const std::string& name) {
    return !name.empty() && name != "*" && name != "." && name != ".." &&
           name.find('/') == std::string::npos;
}

// The name test must stay ahead of the callback, since SysfsInterfaceLive builds a path from the
// name. Flags that did not parse make the route dead.
bool LiveRoute(const std::optional<unsigned>& routeFlags, const std::string& interface,
               const InterfaceLive& interfaceLive) {
    return routeFlags && (*routeFlags & kRouteUp) != 0 && (*routeFlags & kRouteReject) == 0 &&
           IsInterfaceName(interface) && interfaceLive(interface);
}

// "Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT", one route a line
// after the heading, numbers in hexadecimal.
bool HasIpv4DefaultRoute(std::string_view text, const InterfaceLive& interfaceLive) {
    std::istringstream lines{std::string(text)};
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        const std::vector<std::string> f = Fields(line);
        if (f.size() < 8 || !AllZeros(f[1]) || !AllZeros(f[7])) continue;
        if (LiveRoute(HexNumber(f[3]), f[0], interfaceLive)) return true;
    }
    return false;
}

// "destination prefix-length source prefix-length next-hop metric refcount use flags device",
// without a heading, numbers in hexadecimal.
bool HasIpv6DefaultRoute(std::string_view text, const InterfaceLive& interfaceLive) {
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> f = Fields(line);
        // f[1] is the prefix length, so "::" with any length but 00 is passed over.
        if (f.size() < 10 || !AllZeros(f[0]) || !AllZeros(f[1])) continue;
        if (LiveRoute(HexNumber(f[8]), f[9], interfaceLive)) return true;
    }
    return false;
}

std::string FirstWord(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    in >> word;
    return word;
}

}  // namespace

bool HasLiveDefaultRoute(std::string_view ipv4Routes, std::string_view ipv6Routes,
                         const InterfaceLive& interfaceLive) {
    return HasIpv4DefaultRoute(ipv4Routes, interfaceLive) ||
           HasIpv6DefaultRoute(ipv6Routes, interfaceLive);
}

InterfaceLive SysfsInterfaceLive(std::string sysRoot) {
    // The closure owns its copy of the root and reads the files again on each call, so a changed
    // link shows at the next question.
    return [sysRoot = std::move(sysRoot)](const std::string& interface) {
        const std::string folder = sysRoot + "/class/net/" + interface + "/";
        const std::optional<unsigned> flags = HexNumber(FirstWord(folder + "flags"));
        // Flags 0x1003 pass (bit 0x1 set, bit 0x8 clear); 0x9 is an interface that is up but is
        // the loopback.
        if (!flags || (*flags & kInterfaceUp) == 0 || (*flags & kInterfaceLoopback) != 0)
            return false;
        const std::string state = FirstWord(folder + "operstate");
        return state == "up" || (state == "unknown" && FirstWord(folder + "carrier") == "1");
    };
}

}  // namespace platform::linuxhost
