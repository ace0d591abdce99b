// Simulated machines for tests: load one from tests/machines/<name>.json or from a JSON text
// (written to a temporary folder first, so relative image paths land there too), install it as
// the platform's backend for the test, and reach into it through SimMachine.
//
//   class MyTest : public testsupport::SimMachineFixture {};
//   TEST_F(MyTest, ...) {
//       platform::sim::SimMachine* machine = UseMachine("korvane_sata");
//       ASSERT_NE(machine, nullptr);
//       HANDLE h = platform::CreateFile("\\\\.\\PhysicalDrive0", ...);
//   }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/backend.h"
#include "platform/sim/sim_entry.h"
#include "platform/sim/sim_machine.h"

namespace testsupport {

// The path of tests/machines/<name>.json.
std::string MachineFile(const std::string& name);

// A fresh folder under the system's temporary folder, removed with its contents.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path; }
    // Writes `text` to <folder>/<name>, making the folders of `name` ("sys/block/sda/size"),
    // and returns that file's path.
    std::string Write(const std::string& name, const std::string& text) const;

  private:
    std::string path;
};

// Loads a machine from a JSON text saved as <folder>/machine.json.
platform::sim::MachineLoad LoadMachineText(const std::string& json, const TempFolder& folder);

// Installs a machine as the active backend for the lifetime of the object.
class InstalledMachine {
  public:
    explicit InstalledMachine(std::shared_ptr<platform::sim::SimMachine> machine);
    ~InstalledMachine();
    InstalledMachine(const InstalledMachine&) = delete;
    InstalledMachine& operator=(const InstalledMachine&) = delete;

    platform::sim::SimMachine& Machine() const { return *machine; }

  private:
    std::shared_ptr<platform::sim::SimMachine> machine;
    std::shared_ptr<platform::Backend> previous;
};

// A test whose machine is simulated. UseMachine and UseMachineText load and install a machine
// (replacing one installed earlier in the same test) and return it; when it cannot be loaded
// the test fails with the loader's message and they return null.
class SimMachineFixture : public ::testing::Test {
  protected:
    // A test starts on an empty machine (no disk, no volume) until it loads its own, so that
    // what its fixture makes before SetUp (a drive object asks for its libraries) has a machine.
    SimMachineFixture();
    void TearDown() override;

    platform::sim::SimMachine* UseMachine(const std::string& name);
    platform::sim::SimMachine* UseMachineText(const std::string& json);
    // A machine of one SATA drive whose first volume, E:, is the host folder `folder` (a mount).
    platform::sim::SimMachine* UseMachineWithVolumeAt(const std::string& folder);
    platform::sim::SimMachine& Machine() const { return installed->Machine(); }
    const TempFolder& Temp() const { return temp; }
    // Where the test keeps the program's record of its test files.
    std::string RecordFolder() const;

  private:
    platform::sim::SimMachine* Install(platform::sim::MachineLoad load);

    TempFolder temp;
    std::unique_ptr<InstalledMachine> installed;
};

}  // namespace testsupport
