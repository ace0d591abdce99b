// Which Windows the system is: the OS class on raw facts of simulated machines (built in the test
// or read from machine files), the platform calls that serve those facts, and the linux backend,
// which always reports Windows 8.
#include "disklib/discovery/os_facts.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/linux_backend.h"
#include "platform/linux/linux_os_facts.h"
#include "platform/os_facts.h"
#include "platform/platform.h"
#include "platform/sim/machine_config.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/sim_fixture.h"

namespace {

namespace sim = platform::sim;
using platform::OsFacts;

// What GetWindowsName wrote; the starting values show what it left alone.
struct WindowsName {
    // The starting values cannot be mistaken for answers: no expected name is "(unset)" and no
    // release code is -1.
    std::string fullName = "(unset)";
    std::string name = "(unset)";
    int code = -1;
    std::string architecture = "(unset)";
};

WindowsName AskOs() {
    WindowsName answer;
    // Built anew on each call, so that it sees the backend installed at that moment. A machine has
    // to be installed before AskOs runs.
    OS os;
    os.GetWindowsName(answer.fullName, answer.name, answer.code, answer.architecture);
    return answer;
}

// Installs a simulated machine with these facts for the lifetime of the object.
class MachineWithFacts {
  public:
    explicit MachineWithFacts(const OsFacts& facts) {
        platform::sim::MachineConfig config;
        config.osFacts = facts;
        std::string error;
        auto machine = platform::sim::SimMachine::Create(config, error);
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_NE(machine, nullptr) << error;
        installed_ = std::make_unique<testsupport::InstalledMachine>(machine);
    }

  private:
    std::unique_ptr<testsupport::InstalledMachine> installed_;
};

WindowsName NameOf(const OsFacts& facts) {
    // The machine stays installed until the answer has been made, and is released on return. Each
    // call therefore starts from its own facts.
    MachineWithFacts machine(facts);
    return AskOs();
}

// ---- Builders of raw facts

enum Arch : int { kX86 = 0, kIa64 = 6, kX64 = 9, kNoNativeInfo = -1 };

// Builds the facts of an NT system. The product type of GetProductInfo and the registry's product
// type are cleared, so that a row has them only if it adds them through WithProduct or
// WithoutExtendedRecord. The architecture is an int so that -1 can stand beside the 16-bit codes.
OsFacts Nt(std::uint32_t major, std::uint32_t minor, std::uint32_t build, const char* csd,
           std::uint8_t productType, std::uint16_t suite, int arch) {
    OsFacts facts;
    facts.platformId = platform::VER_PLATFORM_WIN32_NT;
    facts.majorVersion = major;
    facts.minorVersion = minor;
    facts.buildNumber = build;
    facts.csdVersion = csd;
    facts.productType = productType;
    facts.suiteMask = suite;
    // No value at all is different from kX86, which is 0: it makes GetNativeSystemInfo fail as an
    // absent entry point. The names then fall back to x86.
    if (arch == kNoNativeInfo)
        facts.nativeArchitecture.reset();
    else
        facts.nativeArchitecture = static_cast<std::uint16_t>(arch);
    facts.productInfo.reset();
    facts.registryProductType.reset();
    return facts;
}

// Like the helpers below, it takes the facts by value and returns the changed copy, so calls can
// be nested and a shared base is never altered.
OsFacts WithProduct(OsFacts facts, std::optional<std::uint32_t> product) {
    facts.productInfo = product;
    return facts;
}

// The index is the raw GetSystemMetrics number. The tables use 86 for Tablet PC, 87 for Media
// Center and 89 for Server 2003 R2.
OsFacts WithMetric(OsFacts facts, int index, int value) {
    facts.metrics[index] = value;
    return facts;
}

OsFacts WithShell(OsFacts facts, const std::string& version) {
    // The path is fixed from the folder the facts hold now. Changing windowsDirectory afterwards
    // would leave the shell under the old folder, where it is not looked for.
    facts.fileVersions[facts.windowsDirectory + "\\ehome\\ehshell.exe"] = version;
    return facts;
}

// The product type and suite stay in the facts but no longer reach the name. XP with suite 0x300
// is a Home Edition with the extended record, yet becomes "Workstation" here when the registry
// says WinNT.
OsFacts WithoutExtendedRecord(OsFacts facts, std::optional<std::string> registryType) {
    facts.extended = false;
    facts.registryProductType = std::move(registryType);
    return facts;
}

OsFacts Windows9x(std::uint32_t minor, std::uint32_t build) {
    OsFacts facts;
    facts.platformId = platform::VER_PLATFORM_WIN32_WINDOWS;
    facts.majorVersion = 4;
    facts.minorVersion = minor;
    // For 4.10 build 2222 this gives 0x040A08AE: major 4, minor 0x0A and build 0x08AE. The
    // expected names show 2222, so the reader has to keep the low 16 bits and drop the rest.
    facts.buildNumber = (4u << 24) | (minor << 16) | build;  // the family's own layout
    facts.extended = false;
    return facts;
}

// These are the values of the record's wProductType. A domain controller and a server both lead to
// server editions, and the workstation value also helps to choose between Windows releases that
// share a version number.
constexpr std::uint8_t kWorkstation = 1;
constexpr std::uint8_t kDomainController = 2;
constexpr std::uint8_t kServer = 3;

// ---- Names of the NT platform

struct NameCase {
    const char* what;
    OsFacts facts;
    const char* fullName;
    int code;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NameCase. Without it, a failing row would be shown as raw bytes instead of its description.
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.what;
}

class NtNameTest : public ::testing::TestWithParam<NameCase> {};

// The short name and the architecture are derived from the full name instead of being listed, so a
// row has to follow the form "name (architecture)".
TEST_P(NtNameTest, GivesTheFullNameTheNameWithoutArchitectureAndTheReleaseCode) {
    const NameCase& c = GetParam();
    const WindowsName answer = NameOf(c.facts);
    EXPECT_EQ(answer.fullName, c.fullName);
    EXPECT_EQ(answer.code, c.code);
    const std::string full = c.fullName;
    // The last " (" is searched for because an edition can hold brackets too, as in "Datacenter
    // Edition (Full installation) SP1 [6.0 Build 6001] (x64)".
    const std::size_t open = full.rfind(" (");
    ASSERT_NE(open, std::string::npos);
    EXPECT_EQ(answer.name, full.substr(0, open));
    // Skipping two characters passes " (", and taking three off the rest also drops the closing
    // bracket. For " (x64)" the rest is 6 characters long, which leaves the 3 of "x64".
    EXPECT_EQ(answer.architecture, full.substr(open + 2, full.size() - open - 3));
}

// The double spaces are intended. The edition follows the release name and a space, and the
// service pack or the bracket brings its own space, so an empty edition gives "Windows 8  [6.2".
// "Service Pack 3" is shortened to "SP3", while other texts stay as they are. For XP, a 2 in the
// service-pack text gives code 6, otherwise a 3 gives 7, otherwise the code is 5: "Service Pack 3,
// v.3264" is 6 because of the 2 in 3264. Suite bit 0x80 wins over 0x02, so a Windows 2000 Server
// with both is the DataCenter one.
const NameCase kNtNames[] = {
    // The edge cases of the release table
    {"XP Professional SP3 on a 32-bit processor",
     Nt(5, 1, 2600, "Service Pack 3", kWorkstation, 0x100, kX86),
     "Windows XP Professional SP3 [5.1 Build 2600] (x86)", 7},
    {"Windows 7 SP1 64-bit Ultimate",
     WithProduct(Nt(6, 1, 7601, "Service Pack 1", kWorkstation, 0x100, kX64), 1),
     "Windows 7 Ultimate Edition SP1 [6.1 Build 7601] (x64)", 11},
    {"a later workstation answering 6.2",
     WithProduct(Nt(6, 2, 9200, "", kWorkstation, 0x100, kX64), 0x30),
     "Windows 8  [6.2 Build 9200] (x64)", 13},
    {"a workstation answering 10.0",
     WithProduct(Nt(10, 0, 19045, "", kWorkstation, 0x100, kX64), 0x30),
     "Windows NT 10.0  [10.0 Build 19045] (x64)", 3},
    {"Windows 2000 Server with the datacenter suite",
     Nt(5, 0, 2195, "Service Pack 4", kServer, 0x80 | 0x02, kNoNativeInfo),
     "Windows 2000 DataCenter Server SP4 [5.0 Build 2195] (x86)", 4},

    // Windows 2000 editions
    {"Windows 2000 Professional", Nt(5, 0, 2195, "", kWorkstation, 0, kNoNativeInfo),
     "Windows 2000 Professional [5.0 Build 2195] (x86)", 4},
    {"Windows 2000 Advanced Server", Nt(5, 0, 2195, "", kServer, 0x02, kNoNativeInfo),
     "Windows 2000 Advanced Server [5.0 Build 2195] (x86)", 4},
    {"Windows 2000 Server as a domain controller",
     Nt(5, 0, 2195, "", kDomainController, 0x10, kNoNativeInfo),
     "Windows 2000 Server [5.0 Build 2195] (x86)", 4},

    // XP editions and service packs
    {"XP without a service pack", Nt(5, 1, 2600, "", kWorkstation, 0x100, kX86),
     "Windows XP Professional [5.1 Build 2600] (x86)", 5},
    {"XP SP1 keeps code 5", Nt(5, 1, 2600, "Service Pack 1", kWorkstation, 0x100, kX86),
     "Windows XP Professional SP1 [5.1 Build 2600] (x86)", 5},
    {"XP SP2 is code 6", Nt(5, 1, 2600, "Service Pack 2", kWorkstation, 0x100, kX86),
     "Windows XP Professional SP2 [5.1 Build 2600] (x86)", 6},
    {"a 2 anywhere in the service pack wins over a 3",
     Nt(5, 1, 2600, "Service Pack 3, v.3264", kWorkstation, 0x100, kX86),
     "Windows XP Professional SP3, v.3264 [5.1 Build 2600] (x86)", 6},
    {"a service-pack text without the words is kept",
     Nt(5, 1, 2600, "Beta 3", kWorkstation, 0x100, kX86),
     "Windows XP Professional Beta 3 [5.1 Build 2600] (x86)", 7},
    {"XP Home Edition", Nt(5, 1, 2600, "Service Pack 2", kWorkstation, 0x300, kX86),
     "Windows XP Home Edition SP2 [5.1 Build 2600] (x86)", 6},
    {"XP Tablet PC", WithMetric(Nt(5, 1, 2600, "Service Pack 2", kWorkstation, 0x100, kX86), 86, 1),
     "Windows XP Tablet PC SP2 [5.1 Build 2600] (x86)", 6},

    // Version 5.2
    {"XP x64 (5.2 workstation on x64)", Nt(5, 2, 3790, "Service Pack 1", kWorkstation, 0x100, kX64),
     "Windows XP Professional SP1 [5.2 Build 3790] (x64)", 5},
    {"XP x64 with SP2 is code 6", Nt(5, 2, 3790, "Service Pack 2", kWorkstation, 0x100, kX64),
     "Windows XP Professional SP2 [5.2 Build 3790] (x64)", 6},
    {"a 5.2 workstation on x86 is Server 2003", Nt(5, 2, 3790, "", kWorkstation, 0x100, kX86),
     "Windows Server 2003 Professional [5.2 Build 3790] (x86)", 8},
    {"Server 2003 without an edition keeps the edition's space",
     Nt(5, 2, 3790, "Service Pack 2", kServer, 0x110, kX86),
     "Windows Server 2003  SP2 [5.2 Build 3790] (x86)", 8},
    {"Server 2003 Web Edition", Nt(5, 2, 3790, "", kServer, 0x410, kX86),
     "Windows Server 2003 Web Edition [5.2 Build 3790] (x86)", 8},
    {"Server 2003 Datacenter on Itanium", Nt(5, 2, 3790, "Service Pack 1", kServer, 0x80, kIa64),
     "Windows Server 2003 Datacenter Edition SP1 [5.2 Build 3790] (IA64)", 8},
    {"Server 2003 R2", WithMetric(Nt(5, 2, 3790, "Service Pack 2", kServer, 0x02, kX64), 89, 1),
     "Windows Server 2003 R2 Enterprise Edition SP2 [5.2 Build 3790] (x64)", 8},
    {"R2 wins over a workstation on x64",
     WithMetric(Nt(5, 2, 3790, "", kWorkstation, 0x100, kX64), 89, 1),
     "Windows Server 2003 R2 Professional [5.2 Build 3790] (x64)", 8},
    {"Storage Server 2003 (suite mask exactly 0x2000)",
     Nt(5, 2, 3790, "Service Pack 1", kServer, 0x2000, kX86),
     "Windows Storage Server 2003  SP1 [5.2 Build 3790] (x86)", 8},
    {"the storage suite beside other bits is Server 2003",
     Nt(5, 2, 3790, "", kServer, 0x2010, kX86), "Windows Server 2003  [5.2 Build 3790] (x86)", 8},

    // NT before 2000
    {"NT 4.0 SP6", Nt(4, 0, 1381, "Service Pack 6", kWorkstation, 0, kNoNativeInfo),
     "Windows NT4  SP6 [4.0 Build 1381] (x86)", 3},
    {"NT 3.51", Nt(3, 51, 1057, "Service Pack 5", kWorkstation, 0, kNoNativeInfo),
     "Windows NT3.51  SP5 [3.51 Build 1057] (x86)", 3},
    {"an unknown NT 5.3", Nt(5, 3, 4000, "", kWorkstation, 0, kX86),
     "Windows NT 5.3 Professional [5.3 Build 4000] (x86)", 3},

    // Version 6 and later, editions from GetProductInfo
    {"Vista Home Premium",
     WithProduct(Nt(6, 0, 6002, "Service Pack 2", kWorkstation, 0x300, kX86), 3),
     "Windows Vista Home Premium Edition SP2 [6.0 Build 6002] (x86)", 9},
    {"Vista without GetProductInfo", Nt(6, 0, 6001, "Service Pack 1", kWorkstation, 0x100, kX86),
     "Windows Vista  SP1 [6.0 Build 6001] (x86)", 9},
    {"Server 2008 Datacenter",
     WithProduct(Nt(6, 0, 6001, "Service Pack 1", kServer, 0x80, kX64), 8),
     "Windows Server 2008 Datacenter Edition (Full installation) SP1 [6.0 Build 6001] (x64)", 10},
    {"Server 2008 R2 Standard",
     WithProduct(Nt(6, 1, 7601, "Service Pack 1", kServer, 0x110, kX64), 7),
     "Windows Server 2008 R2 Server Standard Edition (full installation) SP1 [6.1 Build 7601] "
     "(x64)",
     10},
    {"Server 2012", WithProduct(Nt(6, 2, 9200, "", kServer, 0x110, kX64), 7),
     "Windows Server 2012 Server Standard Edition (full installation) [6.2 Build 9200] (x64)", 99},
    {"a workstation answering 6.3", WithProduct(Nt(6, 3, 9600, "", kWorkstation, 0x100, kX64), 1),
     "Windows 6.3 Ultimate Edition [6.3 Build 9600] (x64)", 99},
    {"Windows 7 Starter", WithProduct(Nt(6, 1, 7600, "", kWorkstation, 0x100, kX86), 11),
     "Windows 7 Starter Edition [6.1 Build 7600] (x86)", 11},
    {"Windows 7 Ultimate N", WithProduct(Nt(6, 1, 7600, "", kWorkstation, 0x100, kX64), 28),
     "Windows 7 Ultimate Edition N [6.1 Build 7600] (x64)", 11},
    {"an unlicensed Windows 7",
     WithProduct(Nt(6, 1, 7600, "", kWorkstation, 0x100, kX64), 0xABCDABCDu),
     "Windows 7 Unlicensed [6.1 Build 7600] (x64)", 11},
    {"a product type outside the table gives no edition",
     WithProduct(Nt(6, 1, 7600, "", kWorkstation, 0x100, kX64), 29),
     "Windows 7  [6.1 Build 7600] (x64)", 11},
    {"without GetNativeSystemInfo the architecture is x86",
     WithProduct(Nt(6, 1, 7600, "", kWorkstation, 0x100, kNoNativeInfo), 1),
     "Windows 7 Ultimate Edition [6.1 Build 7600] (x86)", 11},

    // Without the extended record: the registry's product type, no workstation flag
    {"XP without the extended record, registry WinNT",
     WithoutExtendedRecord(Nt(5, 1, 2600, "Service Pack 1", kWorkstation, 0x300, kX86), "WinNT"),
     "Windows XP Workstation SP1 [5.1 Build 2600] (x86)", 5},
    {"the registry's type is compared without regard to case",
     WithoutExtendedRecord(Nt(5, 0, 2195, "", kWorkstation, 0, kNoNativeInfo), "LanmanNt"),
     "Windows 2000 Server [5.0 Build 2195] (x86)", 4},
    {"registry ServerNT", WithoutExtendedRecord(Nt(4, 0, 1381, "", kServer, 0, kX86), "SERVERNT"),
     "Windows NT4 Advanced Server [4.0 Build 1381] (x86)", 3},
    {"an unknown registry type gives no edition",
     WithoutExtendedRecord(Nt(4, 0, 1381, "", kServer, 0, kX86), "Enterprise"),
     "Windows NT4  [4.0 Build 1381] (x86)", 3},
    {"no registry value gives no edition",
     WithoutExtendedRecord(Nt(4, 0, 1381, "", kServer, 0, kX86), std::nullopt),
     "Windows NT4  [4.0 Build 1381] (x86)", 3},
    {"a 5.2 workstation on x64 without the extended record is Server 2003",
     WithoutExtendedRecord(Nt(5, 2, 3790, "", kWorkstation, 0x100, kX64), "WinNT"),
     "Windows Server 2003 Workstation [5.2 Build 3790] (x64)", 8},
};

INSTANTIATE_TEST_SUITE_P(Releases, NtNameTest, ::testing::ValuesIn(kNtNames));

// ---- Media Center editions

struct MediaCenterCase {
    const char* what;
    OsFacts facts;
    // Holds "Professional" where the shell is missing or of another version, since the edition
    // found earlier is then kept.
    const char* edition;  // the words between "Windows XP " and " SP2"
};

void PrintTo(const MediaCenterCase& c, std::ostream* out) {
    *out << c.what;
}

class MediaCenterTest : public ::testing::TestWithParam<MediaCenterCase> {};

TEST_P(MediaCenterTest, EditionFollowsTheVersionOfTheMediaCenterShell) {
    const MediaCenterCase& c = GetParam();
    EXPECT_EQ(NameOf(c.facts).fullName,
              std::string("Windows XP ") + c.edition + " SP2 [5.1 Build 2600] (x86)");
}

// Sets the Media Center metric but registers no shell, so on its own it is the case of a missing
// shell. Rows add the shell with WithShell.
OsFacts MediaCenterXp() {
    return WithMetric(Nt(5, 1, 2600, "Service Pack 2", kWorkstation, 0x100, kX86), 87, 1);
}

// The build and the part after it are compared as one decimal number, not as two integers. So
// 2600.2180 lies below 2600.25 and is 2004, while 2600.26 is already 2005, although 2180 is the
// larger integer. In the same way 2600.1106 lies below 2600.12, and both are 2002. Rows close to a
// limit keep this reading from changing unnoticed.
const MediaCenterCase kMediaCenterCases[] = {
    {"build 2600.1106 is 2002", WithShell(MediaCenterXp(), "5.1.2600.1106"), "Media Center 2002"},
    {"2600.12 is still 2002", WithShell(MediaCenterXp(), "5.1.2600.12"), "Media Center 2002"},
    {"2600.2180 reads as 2600.218, so 2004", WithShell(MediaCenterXp(), "5.1.2600.2180"),
     "Media Center 2004"},
    {"2600.25 is still 2004", WithShell(MediaCenterXp(), "5.1.2600.25"), "Media Center 2004"},
    {"2600.26 is 2005", WithShell(MediaCenterXp(), "5.1.2600.26"), "Media Center 2005"},
    {"build 2700 is 2005", WithShell(MediaCenterXp(), "5.1.2700.2180"), "Media Center 2005"},
    {"a shell of another version keeps the edition", WithShell(MediaCenterXp(), "6.0.6000.16386"),
     "Professional"},
    {"a missing shell keeps the edition", MediaCenterXp(), "Professional"},
    {"a Media Center without its shell is not called Tablet PC", WithMetric(MediaCenterXp(), 86, 1),
     "Professional"},
    {"the shell is looked for in the Windows folder",
     [] {
         OsFacts facts = MediaCenterXp();
         facts.windowsDirectory = "D:\\WINNT";
         // Both folders hold a shell, and the two versions lead to different editions. The 2710
         // build on D: gives 2005 and the 1106 one on C: would give 2002, so the result tells
         // which file was read.
         facts.fileVersions["D:\\WINNT\\ehome\\ehshell.exe"] = "5.1.2710.2732";
         facts.fileVersions["C:\\Windows\\ehome\\ehshell.exe"] = "5.1.2600.1106";
         return facts;
     }(),
     "Media Center 2005"},
    {"a Home Edition becomes a Media Center edition too",
     [] {
         OsFacts facts = WithShell(MediaCenterXp(), "5.1.2600.1106");
         // With suite 0x300 the edition starts as Home Edition, which the Media Center name must
         // replace just as it replaces Professional.
         facts.suiteMask = 0x300;
         return facts;
     }(),
     "Media Center 2002"},
};

INSTANTIATE_TEST_SUITE_P(Shells, MediaCenterTest, ::testing::ValuesIn(kMediaCenterCases));

// ---- The 9x family

struct Name9xCase {
    std::uint32_t minor;
    std::uint32_t build;
    const char* fullName;
    int code;
};

// These rows carry no description, so the version and build identify a failing one, for example
// "4.10 build 2222".
void PrintTo(const Name9xCase& c, std::ostream* out) {
    *out << "4." << c.minor << " build " << c.build;
}

class Windows9xNameTest : public ::testing::TestWithParam<Name9xCase> {};

TEST_P(Windows9xNameTest, WritesOnlyTheFullNameAndTheReleaseCode) {
    const Name9xCase& c = GetParam();
    const WindowsName answer = NameOf(Windows9x(c.minor, c.build));
    EXPECT_EQ(answer.fullName, c.fullName);
    EXPECT_EQ(answer.code, c.code);
    // For this family GetWindowsName leaves the short name and the architecture as the caller
    // passed them. A caller that needs them has to set its own defaults first.
    EXPECT_EQ(answer.name, "(unset)");
    EXPECT_EQ(answer.architecture, "(unset)");
}

// The rows stand on both sides of the limits between builds. For 4.0, 1111 is OSR2, 1211 is plain
// Windows 95 again, 1212 and 1213 are OSR2.1 and 1214 is OSR2.5. For 4.10, 2221 is still SP1 and
// 2222 is SE. A minor version outside 0, 10 and 90 becomes "Windows 9x" but shares code 1 with
// Windows 98.
const Name9xCase kWindows9xNames[] = {
    {0, 950, "Windows 95 [4.0 Build 950]", 0},
    {0, 1111, "Windows 95 OSR2 [4.0 Build 1111]", 0},
    {0, 1211, "Windows 95 [4.0 Build 1211]", 0},
    {0, 1212, "Windows 95 OSR2.1 [4.0 Build 1212]", 0},
    {0, 1213, "Windows 95 OSR2.1 [4.0 Build 1213]", 0},
    {0, 1214, "Windows 95 OSR2.5 [4.0 Build 1214]", 0},
    {10, 1998, "Windows 98 [4.10 Build 1998]", 1},
    {10, 2000, "Windows 98 SP1 [4.10 Build 2000]", 1},
    {10, 2221, "Windows 98 SP1 [4.10 Build 2221]", 1},
    {10, 2222, "Windows 98 SE [4.10 Build 2222]", 1},
    {90, 3000, "Windows Me [4.90 Build 3000]", 2},
    {20, 100, "Windows 9x [4.20 Build 100]", 1},
};

INSTANTIATE_TEST_SUITE_P(Builds, Windows9xNameTest, ::testing::ValuesIn(kWindows9xNames));

TEST(OsNameTest, AnotherPlatformWritesNothing) {
    OsFacts facts = Nt(5, 1, 2600, "", kWorkstation, 0x100, kX86);
    // The other facts remain those of a plain XP, so the platform id alone has to stop the name
    // from being written.
    facts.platformId = platform::VER_PLATFORM_WIN32s;
    const WindowsName answer = NameOf(facts);
    EXPECT_EQ(answer.fullName, "(unset)");
    EXPECT_EQ(answer.name, "(unset)");
    EXPECT_EQ(answer.code, -1);
    EXPECT_EQ(answer.architecture, "(unset)");
}

// ---- Version flags, architecture and file versions

TEST(OsFlagsTest, VersionFlagsTellNtAndNt4) {
    struct Case {
        OsFacts facts;
        std::uint8_t isNT;
        std::uint8_t isNT4;
    };
    const Case cases[] = {
        {Nt(6, 2, 9200, "", kWorkstation, 0x100, kX64), 1, 0},
        {Nt(4, 0, 1381, "", kWorkstation, 0, kX86), 1, 1},
        {Windows9x(0, 950), 0, 0},  // major 4 as well, but not NT
    };
    for (const Case& c : cases) {
        MachineWithFacts machine(c.facts);
        OS os;
        // The flags are read without a call in between, so building the OS object has to be enough
        // to set them. That is why the machine is installed first.
        EXPECT_EQ(os.isNT, c.isNT) << c.facts.majorVersion << "." << c.facts.minorVersion;
        EXPECT_EQ(os.isNT4, c.isNT4) << c.facts.majorVersion << "." << c.facts.minorVersion;
    }
}

TEST(OsFlagsTest, ArchitectureComesFromTheNativeSystemInfo) {
    struct Case {
        int arch;
        bool x64;
        bool ia64;
    };
    // Both answers are false for x86, for absent information and for 12, the ARM64 code. Two false
    // answers therefore do not prove that the processor is x86.
    for (const Case& c :
         {Case{kX64, true, false}, Case{kIa64, false, true}, Case{kX86, false, false},
          Case{kNoNativeInfo, false, false}, Case{12, false, false}}) {
        MachineWithFacts machine(Nt(6, 1, 7601, "", kWorkstation, 0, c.arch));
        OS os;
        EXPECT_EQ(os.IsX64(), c.x64) << c.arch;
        EXPECT_EQ(os.IsIA64(), c.ia64) << c.arch;
    }
}

TEST(OsFileVersionTest, ReturnsTheLeadingNumberTimesAHundredAndTheText) {
    struct Case {
        const char* version;
        int number;
    };
    // The number is the part up to the second dot, times a hundred: "10.25.1" is read as 10.25 and
    // gives 1025. A text without a leading number gives 0.
    const Case cases[] = {
        {"5.1.2600.2180", 510},  // exactly, not 509 from a binary fraction
        {"6.0.6000.16386", 600},
        {"10.25.1", 1025},
        {"7.125", 712},  // truncated
        {"12", 1200},
        {"abc", 0},
    };
    OsFacts facts;
    // One machine serves all the rows, since each version text makes a path of its own. The files
    // are registered under "C:\v\" and asked for under "c:\V\", so the lookup must ignore case.
    for (const Case& c : cases) facts.fileVersions[std::string("C:\\v\\") + c.version] = c.version;
    MachineWithFacts machine(facts);
    OS os;
    for (const Case& c : cases) {
        // Reset for each row, so that a text left from the row before cannot pass as this row's
        // answer.
        std::string text = "old";
        EXPECT_EQ(os.GetFileVersionText(std::string("c:\\V\\") + c.version, text), c.number)
            << c.version;
        EXPECT_EQ(text, c.version);
    }
}

TEST(OsFileVersionTest, AFileWithoutVersionTextGivesZeroAndNoText) {
    MachineWithFacts machine(OsFacts{});
    OS os;
    std::string text = "old";
    EXPECT_EQ(os.GetFileVersionText("C:\\Windows\\ehome\\ehshell.exe", text), 0);
    // The old text has to be cleared. The number cannot tell an absent version from one such as
    // "abc", because both give 0, but the empty text can.
    EXPECT_EQ(text, "");
}

// ---- The platform calls

TEST(OsPlatformTest, VersionRecordFormIsChosenByItsSize) {
    OsFacts facts = Nt(5, 1, 2600, "Service Pack 3", kWorkstation, 0x300, kX86);
    // The number of the service pack is a fact separate from its text, and Nt fills in the text
    // alone.
    facts.servicePackMajor = 3;
    MachineWithFacts machine(facts);

    platform::OSVERSIONINFOEX extended;
    // The caller has to set the size before the call, as it selects the form. 156 is the extended
    // record, with its service-pack numbers, suite mask and product type; 148 is the basic one,
    // which ends after the service-pack text.
    extended.dwOSVersionInfoSize = 156;
    ASSERT_TRUE(platform::GetVersionEx(extended));
    EXPECT_EQ(extended.dwMajorVersion, 5u);
    EXPECT_EQ(extended.dwMinorVersion, 1u);
    EXPECT_EQ(extended.dwBuildNumber, 2600u);
    EXPECT_EQ(extended.dwPlatformId, 2u);
    EXPECT_STREQ(extended.szCSDVersion, "Service Pack 3");
    EXPECT_EQ(extended.wServicePackMajor, 3);
    EXPECT_EQ(extended.wSuiteMask, 0x300);
    EXPECT_EQ(extended.wProductType, 1);

    platform::OSVERSIONINFOEX basic;
    basic.dwOSVersionInfoSize = 148;
    basic.wSuiteMask = 0x7777;
    ASSERT_TRUE(platform::GetVersionEx(basic));
    EXPECT_EQ(basic.dwBuildNumber, 2600u);
    EXPECT_EQ(basic.wSuiteMask, 0x7777);  // beyond the basic record: untouched

    platform::OSVERSIONINFOEX wrong;
    // A size between the two valid ones must be refused, not rounded down to the basic record.
    wrong.dwOSVersionInfoSize = 152;
    // Cleared first, so that the code checked below can come only from the failing call and not
    // from an earlier one.
    platform::SetLastError(0);
    EXPECT_FALSE(platform::GetVersionEx(wrong));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);
}

TEST(OsPlatformTest, ExtendedRecordFailsWhereTheSystemKnowsOnlyTheBasicOne) {
    MachineWithFacts machine(WithoutExtendedRecord(Nt(4, 0, 1381, "", 1, 0, kX86), "WinNT"));
    platform::OSVERSIONINFOEX info;
    info.dwOSVersionInfoSize = 156;
    platform::SetLastError(0);
    EXPECT_FALSE(platform::GetVersionEx(info));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);
    // The same record is tried again with the smaller size and now succeeds. This lets a caller
    // ask for the extended form first and fall back to the basic one.
    info.dwOSVersionInfoSize = 148;
    EXPECT_TRUE(platform::GetVersionEx(info));
}

TEST(OsPlatformTest, ServicePackTextIsCutToTheRecordsField) {
    OsFacts facts;
    // The record's text field has 128 characters including the closing zero, so 127 of these 200
    // remain.
    facts.csdVersion = std::string(200, 'x');
    MachineWithFacts machine(facts);
    platform::OSVERSIONINFOEX info;
    info.dwOSVersionInfoSize = 156;
    ASSERT_TRUE(platform::GetVersionEx(info));
    EXPECT_EQ(std::strlen(info.szCSDVersion), 127u);
}

TEST(OsPlatformTest, MissingEntryPointsFailWithProcNotFound) {
    // These facts lack both the native architecture and the product type, and each missing fact
    // makes its own platform call fail as if the function did not exist.
    MachineWithFacts machine(Nt(5, 0, 2195, "", 1, 0, kNoNativeInfo));
    platform::SYSTEM_INFO system;
    platform::SetLastError(0);
    EXPECT_FALSE(platform::GetNativeSystemInfo(system));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_PROC_NOT_FOUND);
    std::uint32_t product = 5;
    platform::SetLastError(0);
    EXPECT_FALSE(platform::GetProductInfo(5, 0, 0, 0, product));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_PROC_NOT_FOUND);
}

TEST(OsPlatformTest, RegistryHoldsOnlyTheProductTypeValue) {
    MachineWithFacts machine(OsFacts{});
    const auto root = platform::RegistryRoot::LocalMachine;
    std::string value;
    // Key and value name are written in lower case here, so this also checks that the registry
    // lookup ignores case. The value comes from the default facts.
    EXPECT_EQ(platform::RegQueryStringValue(
                  root, "system\\currentcontrolset\\control\\productoptions", "producttype", value),
              platform::ERROR_SUCCESS);
    EXPECT_EQ(value, "WinNT");
    // Asking the parent key has to fail: a value is found under its exact key and is not searched
    // for in the keys below.
    EXPECT_EQ(platform::RegQueryStringValue(root, "SYSTEM\\CurrentControlSet\\Control",
                                            "ProductType", value),
              platform::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(
        platform::RegQueryStringValue(root, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                                      "ProductSuite", value),
        platform::ERROR_FILE_NOT_FOUND);
}

TEST(OsPlatformTest, MetricsWindowsFolderAndComputerName) {
    OsFacts facts;
    // Set by its raw number and read below through SM_SERVERR2, which ties the constant to 89.
    // Metrics that were not set read as 0, the value Windows gives for an absent feature.
    facts.metrics[89] = 1;
    facts.windowsDirectory = "E:\\WINNT";
    facts.computerName = "OFFICE-7";
    MachineWithFacts machine(facts);
    EXPECT_EQ(platform::GetSystemMetrics(platform::SM_SERVERR2), 1);
    EXPECT_EQ(platform::GetSystemMetrics(platform::SM_TABLETPC), 0);
    EXPECT_EQ(platform::GetSystemMetrics(0), 0);
    EXPECT_EQ(platform::GetWindowsDirectory(), "E:\\WINNT");
    std::string name;
    ASSERT_TRUE(platform::GetComputerName(name));
    EXPECT_EQ(name, "OFFICE-7");
}

TEST(OsPlatformTest, AMachineWithoutANameFailsGetComputerName) {
    OsFacts facts;
    facts.computerName.clear();
    MachineWithFacts machine(facts);
    std::string name = "old";
    EXPECT_FALSE(platform::GetComputerName(name));
    // A failed call must leave the caller's text alone, unlike GetFileVersionText, which clears
    // it.
    EXPECT_EQ(name, "old");
}

// ---- End to end through machine files

class OsMachineFileTest : public testsupport::SimMachineFixture {};

struct MachineCase {
    const char* json;
    const char* fullName;
    int code;
};

TEST_F(OsMachineFileTest, MachineFilesGiveTheirWindows) {
    // A release code fills in a whole typical system, and the other keys then replace single
    // facts. Code 4 with product type 3 and suite 0x80 turns Windows 2000 Professional into
    // DataCenter Server. Without a release code the defaults are a Windows 8 workstation on x64,
    // which is why 5.2 build 3790 comes out as the x64 XP and not as Server 2003. A null removes a
    // fact, so its platform call fails.
    const MachineCase cases[] = {
        {R"({})", "Windows 8  [6.2 Build 9200] (x64)", 13},
        {R"({"os": {"windowsRelease": 7}})", "Windows XP Professional SP3 [5.1 Build 2600] (x86)",
         7},
        {R"({"os": {"windowsRelease": 11}})",
         "Windows 7 Ultimate Edition SP1 [6.1 Build 7601] (x64)", 11},
        {R"({"os": {"windowsRelease": 4, "productType": 3, "suiteMask": "0x80"}})",
         "Windows 2000 DataCenter Server SP4 [5.0 Build 2195] (x86)", 4},
        {R"({"os": {"major": 10, "minor": 0, "build": 19045}})",
         "Windows NT 10.0  [10.0 Build 19045] (x64)", 3},
        {R"({"os": {"windowsRelease": 1}})", "Windows 98 SE [4.10 Build 2222]", 1},
        {R"({"os": {"major": 5, "minor": 2, "build": 3790, "csd": "Service Pack 2"}})",
         "Windows XP Professional SP2 [5.2 Build 3790] (x64)", 6},
        {R"({"os": {"windowsRelease": 6, "metrics": {"SM_MEDIACENTER": 1},
                    "ehshellVersion": "5.1.2700.2180", "windowsDirectory": "D:\\WINNT"}})",
         "Windows XP Media Center 2005 SP2 [5.1 Build 2600] (x86)", 6},
        {R"({"os": {"windowsRelease": 5, "extended": false, "registryProductType": "LANMANNT"}})",
         "Windows XP Server SP1 [5.1 Build 2600] (x86)", 5},
        {R"({"os": {"windowsRelease": 9, "productInfo": null}})",
         "Windows Vista  SP2 [6.0 Build 6002] (x86)", 9},
        {R"({"os": {"windowsRelease": 11, "productInfo": "0xABCDABCD", "nativeArchitecture": null}})",
         "Windows 7 Unlicensed SP1 [6.1 Build 7601] (x86)", 11},
        {R"({"os": {"windowsRelease": 8, "metrics": {"SM_SERVERR2": 1}, "nativeArchitecture": 6}})",
         "Windows Server 2003 R2  SP2 [5.2 Build 3790] (IA64)", 8},
    };
    for (const MachineCase& c : cases) {
        // A machine that cannot be loaded ends the test here, because AskOs would otherwise
        // describe some other backend.
        ASSERT_NE(UseMachineText(c.json), nullptr) << c.json;
        const WindowsName answer = AskOs();
        EXPECT_EQ(answer.fullName, c.fullName) << c.json;
        EXPECT_EQ(answer.code, c.code) << c.json;
    }
}

TEST_F(OsMachineFileTest, TheTestMachinesRunWindows8) {
    ASSERT_NE(UseMachine("korvane_sata"), nullptr);
    EXPECT_EQ(AskOs().code, 13);
    // The machine works out its release code apart from the OS class, and the two have to agree.
    EXPECT_EQ(Machine().WindowsRelease(), 13);
}

TEST_F(OsMachineFileTest, EveryReleaseCodeShortcutGivesAWindowsOfThatCode) {
    // These are all the codes a machine file accepts. 12 is left out because it is refused, as the
    // error test below checks.
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 99}) {
        // For code 7 the text becomes {"os": {"windowsRelease": 7}}.
        const std::string json = R"({"os": {"windowsRelease": )" + std::to_string(code) + "}}";
        sim::SimMachine* machine = UseMachineText(json);
        ASSERT_NE(machine, nullptr) << code;
        EXPECT_EQ(machine->WindowsRelease(), code);
        // The code has to survive the whole way round: the shortcut gives raw facts, the platform
        // calls serve them, and the OS class derives the code again from them.
        EXPECT_EQ(AskOs().code, code);
    }
}

TEST_F(OsMachineFileTest, ShortcutNamesTypicalWindows) {
    struct Case {
        int code;
        const char* fullName;
    };
    // Pins the system chosen for a shortcut where several would share its code. Code 10 covers
    // Server 2008 and its R2 and gives the R2; code 99 covers unnamed releases and gives Server
    // 2012.
    const Case cases[] = {
        {0, "Windows 95 [4.0 Build 950]"},
        {2, "Windows Me [4.90 Build 3000]"},
        {3, "Windows NT4  SP6 [4.0 Build 1381] (x86)"},
        {4, "Windows 2000 Professional SP4 [5.0 Build 2195] (x86)"},
        {5, "Windows XP Professional SP1 [5.1 Build 2600] (x86)"},
        {6, "Windows XP Professional SP2 [5.1 Build 2600] (x86)"},
        {8, "Windows Server 2003  SP2 [5.2 Build 3790] (x86)"},
        {9, "Windows Vista Home Premium Edition SP2 [6.0 Build 6002] (x86)"},
        {10,
         "Windows Server 2008 R2 Server Standard Edition (full installation) SP1 [6.1 Build 7601] "
         "(x64)"},
        {13, "Windows 8  [6.2 Build 9200] (x64)"},
        {99,
         "Windows Server 2012 Server Standard Edition (full installation) [6.2 Build 9200] (x64)"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(UseMachineText(R"({"os": {"windowsRelease": )" + std::to_string(c.code) + "}}"),
                  nullptr);
        EXPECT_EQ(AskOs().fullName, c.fullName) << c.code;
    }
}

TEST_F(OsMachineFileTest, RawKeysReachThePlatformCalls) {
    ASSERT_NE(UseMachineText(R"({"os": {"windowsRelease": 7, "computerName": "LAB-PC",
        "windowsDirectory": "D:\\WINDOWS", "ehshellVersion": "5.1.2600.1106",
        "metrics": {"SM_TABLETPC": 2}, "csd": "Service Pack 3"}})"),
              nullptr);
    EXPECT_EQ(platform::GetWindowsDirectory(), "D:\\WINDOWS");
    std::string text;
    ASSERT_TRUE(platform::GetComputerName(text));
    EXPECT_EQ(text, "LAB-PC");
    // The version key names no path: the shell is placed in the ehome folder below the
    // windowsDirectory of the same file. The different case in the path must not matter.
    ASSERT_TRUE(platform::GetFileVersionString("d:\\windows\\EHOME\\ehshell.exe", text));
    EXPECT_EQ(text, "5.1.2600.1106");
    // The value 2 shows that a metric is passed on as a number and not reduced to 0 or 1.
    EXPECT_EQ(platform::GetSystemMetrics(platform::SM_TABLETPC), 2);
    platform::OSVERSIONINFOEX info;
    info.dwOSVersionInfoSize = 156;
    ASSERT_TRUE(platform::GetVersionEx(info));
    // No key in this file gives the number by itself; it has to arrive together with the release
    // and its service-pack text.
    EXPECT_EQ(info.wServicePackMajor, 3);
}

TEST(OsMachineFileErrorTest, BrokenOsSectionsNameTheField) {
    struct Case {
        const char* json;
        std::string message;
    };
    // Each row breaks one rule and expects the full path of the field. 70000 is beyond the 16-bit
    // suite mask, the computer name has 16 characters where 15 are allowed, and a misspelt key is
    // answered with the nearest known one. Numbers such as suiteMask may also be hex texts, which
    // their messages say, while windowsRelease takes a plain integer.
    const Case cases[] = {
        {R"({"os": {"windowsRelease": 12}})",
         "os.windowsRelease: no Windows has the release code 12 (known: 0-11, 13 or 99)"},
        {R"({"os": {"windowsRelease": "x"}})",
         "os.windowsRelease: expected an integer from 0 to 255"},
        {R"({"os": {"productInfo": "0xZZ"}})",
         "os.productInfo: expected an integer from 0 to 4294967295 or a hex text such as "
         "\"0x2000\""},
        {R"({"os": {"suiteMask": 70000}})",
         "os.suiteMask: expected an integer from 0 to 65535 or a hex text such as \"0x2000\""},
        {R"({"os": {"metrics": {"SM_TABLET": 1}}})",
         "os.metrics.SM_TABLET: unknown field (did you mean \"SM_TABLETPC\"?)"},
        {R"({"os": {"windowsDirectory": "Windows"}})",
         "os.windowsDirectory: expected a folder such as \"C:\\Windows\""},
        {R"({"os": {"computerName": "A-NAME-OF-16-CHR"}})",
         "os.computerName: expected at most 15 characters"},
        {R"({"os": {"extended": 1}})", "os.extended: expected true or false"},
        {R"({"os": {"mayor": 5}})", "os.mayor: unknown field (did you mean \"major\"?)"},
    };
    for (const Case& c : cases) {
        testsupport::TempFolder folder;
        sim::MachineLoad load = testsupport::LoadMachineText(c.json, folder);
        // A file with an error gives no machine at all, not one with the faulty field left at its
        // default.
        EXPECT_EQ(load.machine, nullptr) << c.json;
        // The message starts with the path of the file, which lies in a temporary folder and so is
        // known only at run time.
        const std::string prefix = folder.Path() + "/machine.json: ";
        EXPECT_EQ(load.error, prefix + c.message) << c.json;
    }
}

// ---- The linux backend

class LinuxOsFactsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // InstallBackend returns the backend that was in place. It is kept for TearDown, because
        // the installed backend is shared by the whole process and later tests would otherwise run
        // on the linux one.
        previous_ = platform::InstallBackend(
            platform::linuxhost::MakeLinuxBackendAt(platform::linuxhost::HostPaths{}));
    }
    void TearDown() override { platform::InstallBackend(previous_); }

  private:
    std::shared_ptr<platform::Backend> previous_;
};

TEST_F(LinuxOsFactsTest, ReportsWindows8NeverTheKernelVersion) {
    const WindowsName answer = AskOs();
    EXPECT_EQ(answer.code, 13);
    EXPECT_EQ(answer.name, "Windows 8  [6.2 Build 9200]");
    utsname system{};
    ASSERT_EQ(uname(&system), 0);
    const std::string machine = system.machine;
    // The OS class has names for three architectures, so a machine such as aarch64 is expected as
    // x86, although its raw code is 12 and not 0.
    const std::string expected = machine == "x86_64" ? "x64" : machine == "ia64" ? "IA64" : "x86";
    EXPECT_EQ(answer.architecture, expected);
    EXPECT_EQ(answer.fullName, "Windows 8  [6.2 Build 9200] (" + expected + ")");
    // The kernel's release text must not show up in the name, whatever kernel the test runs on.
    EXPECT_EQ(answer.fullName.find(system.release), std::string::npos);

    OS os;
    EXPECT_EQ(os.isNT, 1);
    EXPECT_EQ(os.isNT4, 0);
}

TEST_F(LinuxOsFactsTest, SystemFolderIsOnDriveCAndTheNameIsTheHostName) {
    EXPECT_EQ(platform::GetWindowsDirectory(), "C:\\Windows");
    EXPECT_EQ(platform::GetWindowsDirectory().substr(0, 3), "C:\\");
    // Starts at a value other than the expected one, so the check below proves that the call wrote
    // it. An undefined product gives no edition, which explains the two spaces in "Windows 8
    // [6.2".
    std::uint32_t product = 99;
    ASSERT_TRUE(platform::GetProductInfo(6, 2, 0, 0, product));
    EXPECT_EQ(product, platform::PRODUCT_UNDEFINED);
    char host[256] = {};
    // One byte less than the buffer is offered. As the buffer starts as zeros, the name stays
    // terminated even if gethostname cuts it without adding a zero.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string name;
    // A host without a name is skipped, since there is no name to compare.
    if (host[0] != '\0') {
        ASSERT_TRUE(platform::GetComputerName(name));
        EXPECT_EQ(name, platform::linuxhost::ComputerNameFromHostName(host));
    }
}

TEST(LinuxOsFactsRulesTest, ArchitectureFromUnameMachine) {
    using platform::linuxhost::ArchitectureFromMachine;
    // The results are the processor codes of the Windows SYSTEM_INFO record. A machine it has no
    // code for gives 0xFFFF, the value for an unknown processor, and not 0, which would claim x86.
    EXPECT_EQ(ArchitectureFromMachine("x86_64"), 9);
    EXPECT_EQ(ArchitectureFromMachine("i686"), 0);
    EXPECT_EQ(ArchitectureFromMachine("i386"), 0);
    EXPECT_EQ(ArchitectureFromMachine("ia64"), 6);
    EXPECT_EQ(ArchitectureFromMachine("aarch64"), 12);
    EXPECT_EQ(ArchitectureFromMachine("armv7l"), 5);
    EXPECT_EQ(ArchitectureFromMachine("riscv64"), 0xFFFF);
}

TEST(LinuxOsFactsRulesTest, ComputerNameIsTheHostNameAsANetBiosName) {
    using platform::linuxhost::ComputerNameFromHostName;
    // The name ends at the first dot, is cut to 15 characters and is put in upper case. The second
    // host name has 25 characters and keeps "AVERYVERYVERYLO", the same limit that a machine file
    // sets for computerName.
    EXPECT_EQ(ComputerNameFromHostName("build-host.example.org"), "BUILD-HOST");
    EXPECT_EQ(ComputerNameFromHostName("averyveryverylonghostname"), "AVERYVERYVERYLO");
    EXPECT_EQ(ComputerNameFromHostName("lab7"), "LAB7");
}

}  // namespace
