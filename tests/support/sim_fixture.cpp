/*
 * Builds simulated machines from JSON and makes one the platform's backend while a test runs. Text
 * is first written to the test's temporary folder, then takes the same path through Install as a
 * named machine file. The fixture's constructor already installs an empty machine, and TearDown
 * puts back the backend that was active before it.
 */
#include "tests/support/sim_fixture.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/own_files/own_file_record.h"

namespace testsupport {

std::string MachineFile(const std::string& name) {
    return std::string(TARVOLIN_TEST_MACHINES) + "/" + name + ".json";
}

TempFolder::TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tarvolin-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real folder name only after this
    // call.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder under " + pattern);
    path = pattern;
}

TempFolder::~TempFolder() {
    // Taking the error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::string& text) const {
    const std::string file = path + "/" + name;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return file;
}

platform::sim::MachineLoad LoadMachineText(const std::string& json, const TempFolder& folder) {
    return platform::sim::LoadMachine(folder.Write("machine.json", json));
}

InstalledMachine::InstalledMachine(std::shared_ptr<platform::sim::SimMachine> machine)
    : machine(std::move(machine)) {
    // The parameter of the same name was moved from and is null here, hence this->machine.
    previous = platform::InstallBackend(platform::sim::AsBackend(this->machine));
}

InstalledMachine::~InstalledMachine() {
    platform::InstallBackend(previous);
}

SimMachineFixture::SimMachineFixture() {
    Install(LoadMachineText("{}", temp));
    // The program's record of its test files, as the program keeps it, in the test's own folder.
    platform::SetOwnFileRecordFolder(RecordFolder());
}

void SimMachineFixture::TearDown() {
    installed.reset();
    platform::SetOwnFileRecordFolder("");
}

std::string SimMachineFixture::RecordFolder() const {
    return temp.Path() + "/state/test-files";
}

platform::sim::SimMachine* SimMachineFixture::Install(platform::sim::MachineLoad load) {
    // A failed load returns before the reset, so the machine installed earlier stays active.
    if (!load.machine) {
        ADD_FAILURE() << "cannot load the simulated machine: " << load.error;
        return nullptr;
    }
    // The old machine must go first. Otherwise the new one would save it as the previous backend,
    // and the old one's destructor would then reinstall the backend from before both, leaving the
    // new machine inactive.
    installed.reset();
    installed = std::make_unique<InstalledMachine>(load.machine);
    return &installed->Machine();
}

platform::sim::SimMachine* SimMachineFixture::UseMachine(const std::string& name) {
    return Install(platform::sim::LoadMachine(MachineFile(name)));
}

platform::sim::SimMachine* SimMachineFixture::UseMachineText(const std::string& json) {
    return Install(LoadMachineText(json, temp));
}

platform::sim::SimMachine* SimMachineFixture::UseMachineWithVolumeAt(const std::string& folder) {
    // The folder is pasted in unescaped, so its path must hold no quote or backslash.
    return UseMachineText(R"({
      "disks": [ { "number": 0, "bus": "sata", "drive": { "sectors": 65536 } } ],
      "volumes": [ { "letter": "E", "disk": 0, "folder": ")" +
                          folder + R"(" } ]
    })");
}

}  // namespace testsupport
