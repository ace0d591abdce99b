// The machine a program works on: chosen from its environment once, then handed to the backend
// and the device events.
#include "platform/machine_choice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/backend.h"
#include "platform/device_events.h"
#include "platform/linux/linux_device_events.h"
#include "platform/sim/sim_device_events.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/sim_fixture.h"

namespace {

using platform::MachineChoice;

// Sets TARVOLIN_MACHINE (or unsets it) for one scope.
class MachineVariable {
  public:
    // The old value is copied into a string before the variable changes, because the pointer
    // getenv returns may not survive setenv or unsetenv. A null value unsets the variable, while
    // "" leaves it set but empty.
    explicit MachineVariable(const char* value) {
        if (const char* old = std::getenv(kName)) previous = old;
        if (value == nullptr) {
            unsetenv(kName);
        } else {
            setenv(kName, value, 1);
        }
    }
    ~MachineVariable() {
        if (previous) {
            setenv(kName, previous->c_str(), 1);
        } else {
            unsetenv(kName);
        }
    }

  private:
    static constexpr const char* kName = "TARVOLIN_MACHINE";
    // Empty when the variable was not set before, so the destructor unsets it again instead of
    // leaving it set to "".
    std::optional<std::string> previous;
};

TEST(MachineChoice, VariableNamingAFileChoosesThatSimulatedMachineElseTheRealOne) {
    struct Case {
        const char* value;
        bool simulated;
        std::string file;
    };
    // An unset variable and an empty one must both give the real machine. A path is kept exactly
    // as written, relative or absolute.
    const Case cases[] = {
        {nullptr, false, ""},
        {"", false, ""},
        {"/tmp/some/machine.json", true, "/tmp/some/machine.json"},
        {"resources/demo-machine.json", true, "resources/demo-machine.json"},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so the environment is restored before the next case sets
        // its own value.
        MachineVariable variable(c.value);
        const MachineChoice choice = platform::ChooseMachine();
        EXPECT_EQ(choice.IsSimulated(), c.simulated) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(choice.simulatedMachineFile, c.file);
    }
}

TEST(MachineChoice, SimulatedChoiceGivesItsMachineAndItsFilesEvents) {
    const MachineChoice choice{testsupport::MachineFile("korvane_sata")};
    const std::shared_ptr<platform::Backend> backend = platform::MakeBackend(choice);
    auto* machine = dynamic_cast<platform::sim::SimMachine*>(backend.get());
    // Stops the test here on a null cast, since the next line dereferences the pointer.
    ASSERT_NE(machine, nullptr);
    EXPECT_GE(machine->DiskCount(), 1u);
    const auto source = platform::MakeDeviceEventSource(choice);
    EXPECT_NE(dynamic_cast<platform::sim::SimDeviceEventSource*>(source.get()), nullptr);
}

TEST(MachineChoice, RealChoiceGivesThisMachinesBackendAndEvents) {
    const MachineChoice choice;
    const std::shared_ptr<platform::Backend> backend = platform::MakeBackend(choice);
    // Checked first because a dynamic_cast of a null pointer is also null, so the next check would
    // pass with no backend at all.
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(dynamic_cast<platform::sim::SimMachine*>(backend.get()), nullptr);
    const auto source = platform::MakeDeviceEventSource(choice);
    EXPECT_NE(dynamic_cast<platform::linuxhost::LinuxDeviceEventSource*>(source.get()), nullptr);
}

TEST(MachineChoiceDeathTest, SimulatedMachineThatCannotBeLoadedEndsTheProgramSayingWhy) {
    const MachineChoice choice{"/nonexistent/tarvolin/machine.json"};
    // The statement runs in a child process, so its exit does not end the test run. Both the exit
    // code, 2, and the message on stderr must match.
    EXPECT_EXIT(platform::MakeBackend(choice), ::testing::ExitedWithCode(2),
                "cannot load the simulated machine: .*/nonexistent/tarvolin/machine.json");
}

}  // namespace
