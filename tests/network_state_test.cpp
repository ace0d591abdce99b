// Whether the machine is connected: the simulated machine's `online` fact, and on the real machine
// a default route through an interface that is up, read from a fake routing table and sysfs.
#include "platform/network_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/linux_backend.h"
#include "platform/platform.h"
#include "tests/support/sim_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Answer {
    bool connected;
    std::uint32_t flags;
};

Answer Ask() {
    // Starts at a value that is neither 0 nor the LAN flag, so a call that leaves the flags
    // unwritten is caught by the tests that compare them.
    std::uint32_t flags = 7;
    const bool connected = platform::InternetGetConnectedState(&flags, 0);
    return {connected, flags};
}

// ---------------------------------------------------------------------------------------------
// The simulated machine

class SimulatedNetworkTest : public testsupport::SimMachineFixture {};

TEST_F(SimulatedNetworkTest, MachineIsOnlineUnlessItsFileSaysOtherwise) {
    ASSERT_NE(UseMachineText("{}"), nullptr);
    Answer answer = Ask();
    EXPECT_TRUE(answer.connected);
    EXPECT_EQ(answer.flags, platform::INTERNET_CONNECTION_LAN);

    ASSERT_NE(UseMachineText(R"({"online": false})"), nullptr);
    answer = Ask();
    EXPECT_FALSE(answer.connected);
    // Offline has to write 0 over the 7 that Ask put there, not just return false.
    EXPECT_EQ(answer.flags, 0u);
}

TEST_F(SimulatedNetworkTest, EveryQuestionIsAnsweredAfreshAndCounted) {
    platform::sim::SimMachine* machine = UseMachineText(R"({"online": true})");
    ASSERT_NE(machine, nullptr);
    EXPECT_TRUE(Ask().connected);
    machine->SetOnline(false);
    EXPECT_FALSE(Ask().connected);
    // The flags pointer may be null, and such a question still counts: with the two through Ask it
    // makes three.
    EXPECT_FALSE(platform::InternetGetConnectedState(nullptr, 0));
    EXPECT_EQ(machine->ConnectedStateQueries(), 3);
}

// ---------------------------------------------------------------------------------------------
// The real machine, on a fake routing table and sysfs

const char* const kIpv4Heading =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
    "                                                       \n";
// The local network's own route: never a way out.
const char* const kIpv4LocalRoute = "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
// A destination and mask of all zeros make this a default route; flags 0003 say that it is up and
// uses a gateway.
const char* const kIpv4DefaultViaEth0 =
    "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
// The kernel's own unreachable IPv6 default route on the loopback.
const char* const kIpv6UnreachableDefault =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
// Its prefix length is 40 in hexadecimal, 64 bits, so it is no default route although it names a
// wireless interface that is up.
const char* const kIpv6LinkLocal =
    "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000002 00000000 00000001    wlan0\n";

// Destination and prefix length are zero, as in the loopback's unreachable route, but the flags,
// 00000003, lack the reject bit that 00200200 has there.
std::string Ipv6DefaultVia(const std::string& interface) {
    return "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
           "fe800000000000000000000000000001 00000400 00000002 00000000 00000003 " +
           interface + "\n";
}

// The flags are hexadecimal: 0001 is up without a gateway, as for a tunnel, and 0201 adds the
// reject bit to a route that is up.
std::string Ipv4DefaultVia(const std::string& interface, const std::string& flags = "0003") {
    return interface + "\t00000000\t010200C0\t" + flags + "\t0\t0\t0\t00000000\t0\t0\t0\n";
}

struct Interface {
    std::string name;
    std::string flags;      // sysfs "flags"
    std::string operstate;  // sysfs "operstate"
    std::string carrier;    // sysfs "carrier"; empty: no such file (the interface is down)
};

const Interface kEth0Up{"eth0", "0x1003", "up", "1"};
// Up and with its link, so a default route through it can be turned down only for being the
// loopback.
const Interface kLoopback{"lo", "0x9", "unknown", "1"};

struct RouteCase {
    const char* name;
    std::string ipv4;  // after the heading
    std::string ipv6;
    std::vector<Interface> interfaces;
    bool connected;
};

class LinuxNetworkTest : public ::testing::Test {
  protected:
    // Writes the case out as a small sysfs tree and two routing tables, points a Linux backend at
    // them and asks through the public call. The folder is a local, so it lasts until the answer
    // is in.
    bool Connected(const RouteCase& c) {
        testsupport::TempFolder folder;
        const fs::path root = folder.Path();
        for (const Interface& interface : c.interfaces) {
            const fs::path net = root / "sys/class/net" / interface.name;
            fs::create_directories(net);
            // Each stream is a temporary that closes at the end of its statement, so the contents
            // are on disk before the backend reads them.
            std::ofstream(net / "flags") << interface.flags << "\n";
            std::ofstream(net / "operstate") << interface.operstate << "\n";
            if (!interface.carrier.empty()) std::ofstream(net / "carrier") << interface.carrier;
        }
        std::ofstream(root / "route") << kIpv4Heading << c.ipv4;
        std::ofstream(root / "ipv6_route") << c.ipv6;
        platform::linuxhost::HostPaths paths;
        paths.sysRoot = (root / "sys").string();
        paths.ipv4RoutesPath = (root / "route").string();
        paths.ipv6RoutesPath = (root / "ipv6_route").string();
        const auto previous =
            platform::InstallBackend(platform::linuxhost::MakeLinuxBackendAt(paths));
        const Answer answer = Ask();
        // The backend is global to the process; the earlier one is put back so that later tests do
        // not ask this temporary folder.
        platform::InstallBackend(previous);
        EXPECT_EQ(answer.flags, answer.connected ? platform::INTERNET_CONNECTION_LAN : 0u);
        return answer.connected;
    }
};

TEST_F(LinuxNetworkTest, ConnectedMeansADefaultRouteThroughAnInterfaceThatIsUpWithItsLink) {
    // The cases come in near pairs that differ in one fact. The two tunnels share flags 0x1091 and
    // the state "unknown", so the carrier alone decides: 1 is connected, 0 is not. For eth0,
    // 0x1003 has the lowest bit, switched on, and 0x1002 lacks it. The ppp0 route names an
    // interface that has no folder in the tree.
    const RouteCase cases[] = {
        {"IPv4 default route through a wired interface",
         std::string(kIpv4LocalRoute) + kIpv4DefaultViaEth0,
         kIpv6UnreachableDefault,
         {kEth0Up, kLoopback},
         true},
        {"only the local network's route",
         kIpv4LocalRoute,
         kIpv6UnreachableDefault,
         {kEth0Up, kLoopback},
         false},
        {"cable out: switched on, no link",
         kIpv4DefaultViaEth0,
         "",
         {{"eth0", "0x1003", "down", "0"}},
         false},
        {"interface switched off",
         kIpv4DefaultViaEth0,
         "",
         {{"eth0", "0x1002", "down", ""}},
         false},
        {"IPv6 default route only",
         kIpv4LocalRoute,
         std::string(kIpv6LinkLocal) + Ipv6DefaultVia("wlan0"),
         {kEth0Up, {"wlan0", "0x1003", "up", "1"}},
         true},
        {"only the loopback's unreachable IPv6 default",
         "",
         kIpv6UnreachableDefault,
         {kLoopback},
         false},
        {"tunnel without operational state, with its link",
         Ipv4DefaultVia("tun0", "0001"),
         "",
         {{"tun0", "0x1091", "unknown", "1"}},
         true},
        {"tunnel without operational state, without link",
         Ipv4DefaultVia("tun0", "0001"),
         "",
         {{"tun0", "0x1091", "unknown", "0"}},
         false},
        {"a default route that only rejects", Ipv4DefaultVia("eth0", "0201"), "", {kEth0Up}, false},
        {"a blackhole default route", Ipv4DefaultVia("*", "0201"), "", {kEth0Up}, false},
        {"a default route through an interface sysfs does not show",
         Ipv4DefaultVia("ppp0"),
         "",
         {kEth0Up},
         false},
        {"a default route through the loopback", Ipv4DefaultVia("lo"), "", {kLoopback}, false},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Connected(c), c.connected);
    }
}

TEST_F(LinuxNetworkTest, MachineWithoutRoutingTablesIsNotConnected) {
    platform::linuxhost::HostPaths paths;
    paths.sysRoot = "/nonexistent/sys";
    paths.ipv4RoutesPath = "/nonexistent/route";
    paths.ipv6RoutesPath = "/nonexistent/ipv6_route";
    const auto previous = platform::InstallBackend(platform::linuxhost::MakeLinuxBackendAt(paths));
    // Tables that cannot be opened count as no route. EXPECT rather than ASSERT lets the test go
    // on to restore the backend after a failure.
    EXPECT_FALSE(Ask().connected);
    platform::InstallBackend(previous);
}

}  // namespace
