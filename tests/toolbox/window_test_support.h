// What the window tests share: the application object, simulated machines, and boxes answered by
// the test instead of a person.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/message_boxes.h"
#include "platform/machine_choice.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/window_application.h"
#include "toolbox/main_form.h"

namespace windowtest {

// The demo machine of the README.
inline std::string DemoMachineFile() {
    return std::string(TARVOLIN_TEST_MACHINES) + "/../../resources/demo-machine.json";
}

// Two disks of another brand on one SATA controller: the first holds C: and D:, the second no
// volume.
inline const char* const kOtherBrandsMachine = R"({
  "os": { "windowsRelease": 11 },
  "controllers": [ { "kind": "ahci", "id": "sata" } ],
  "disks": [
    { "number": 0, "bus": "sata", "controller": "sata",
      "scsiAddress": { "port": 0, "path": 0, "target": 0, "lun": 0 },
      "drive": { "kind": "other", "model": "NORWELL ND500A1", "serial": "NW5Q0A1B2C",
                 "firmware": "CC41", "sectors": 976773168 } },
    { "number": 1, "bus": "sata", "controller": "sata",
      "scsiAddress": { "port": 0, "path": 0, "target": 1, "lun": 0 },
      "drive": { "kind": "other", "model": "NORWELL ND250B2", "serial": "NW2P0C3D4E",
                 "firmware": "CC42", "sectors": 488397168 } }
  ],
  "volumes": [
    { "letter": "C", "disk": 0, "type": "fixed", "totalBytes": 200000000000, "freeBytes": 100000000000 },
    { "letter": "D", "disk": 0, "type": "fixed", "totalBytes": 250000000000, "freeBytes": 200000000000 }
  ]
})";

// One Korvane SSD on SATA holding C:.
inline const char* const kOneBrandDriveMachine = R"({
  "os": { "windowsRelease": 11 },
  "controllers": [ { "kind": "ahci", "id": "sata" } ],
  "disks": [
    { "number": 0, "bus": "sata", "controller": "sata",
      "scsiAddress": { "port": 0, "path": 0, "target": 0, "lun": 0 },
      "drive": { "kind": "korvane-ssd", "model": "KORVANE SSD 256GB",
                 "serial": "KV25614A07C2D3E4F5", "firmware": "W1X00100", "sectors": 500118192 } }
  ],
  "volumes": [ { "letter": "C", "disk": 0, "type": "fixed", "totalBytes": 255953203200,
                 "freeBytes": 141733920768 } ]
})";

// A disk of a machine file on the SATA controller "sata", on the port of its number: `drive` is
// its drive object, `faults` the inside of its fault list.
inline std::string SataDisk(int number, const std::string& drive, const std::string& faults = "") {
    std::string text = R"({ "number": )" + std::to_string(number) +
                       R"(, "bus": "sata", "controller": "sata", "scsiAddress": { "port": 0, )" +
                       R"("path": 0, "target": )" + std::to_string(number) +
                       R"(, "lun": 0 }, "drive": )" + drive;
    if (!faults.empty()) text += R"(, "faults": [ )" + faults + " ]";
    return text + " }";
}

inline const char* const kNoDiskMachine = R"({ "os": { "windowsRelease": 11 } })";

// While it lives, every box is answered by `answer` (the first button unless changed) and kept.
class BoxRecorder {
  public:
    BoxRecorder() {
        SetMessageBoxAnswerer([this](const MessageBoxRequest& request) {
            boxes.push_back(request);
            return answer(request);
        });
    }
    ~BoxRecorder() { SetMessageBoxAnswerer(nullptr); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<MessageBoxRequest> boxes;
    std::function<int(const MessageBoxRequest&)> answer = [](const MessageBoxRequest&) {
        return 0;
    };
};

// Where the style draws the handle of the vertical scroll bar `bar`, in its coordinates.
inline QRect ScrollBarHandle(const QScrollBar& bar) {
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.singleStep = bar.singleStep();
    option.pageStep = bar.pageStep();
    option.subControls = QStyle::SC_All;
    return bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                       &bar);
}

// The window's combo box items.
inline std::vector<std::string> ComboItems(const TfrmMainForm& form) {
    std::vector<std::string> items;
    for (int i = 0; i < form.cboDrives->count(); ++i)
        items.push_back(form.cboDrives->itemText(i).toStdString());
    return items;
}

class WindowTest : public testsupport::SimMachineFixture {
  protected:
    void SetUp() override { Application(); }

    // Services that record what the window asks of its surroundings.
    MainFormServices RecordingServices() {
        MainFormServices services;
        services.startCheckProgram = [this] { ++checkProgramStarts; };
        services.quitApplication = [this] { ++quitCalls; };
        return services;
    }

    // A window on the machine of `machine` (JSON text); null when the machine cannot be loaded.
    std::unique_ptr<TfrmMainForm> WindowOn(const std::string& machine) {
        if (UseMachineText(machine) == nullptr) return nullptr;
        return std::make_unique<TfrmMainForm>(RecordingServices());
    }

    // Selects the drive of disk `number` in the combo box as the user does.
    static void SelectDisk(TfrmMainForm& form, int number) {
        const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(number);
        for (std::size_t i = 0; i < form.drives.size(); ++i) {
            if (form.drives[i].physicalDrivePath != path) continue;
            form.cboDrives->setCurrentIndex(static_cast<int>(i));
            form.cboDrivesChange();
            return;
        }
        ADD_FAILURE() << "no drive " << path;
    }

    static std::string DemoMachineText() {
        std::ifstream file(DemoMachineFile());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    platform::sim::SimMachine* UseDemoMachine() { return UseMachineText(DemoMachineText()); }

    // Recording services whose device changes are the changes of `machineFile`.
    MainFormServices WatchingServices(const std::string& machineFile) {
        MainFormServices services = RecordingServices();
        services.deviceEvents = [machineFile] {
            return platform::MakeDeviceEventSource(platform::MachineChoice{machineFile});
        };
        return services;
    }

    int checkProgramStarts = 0;
    int quitCalls = 0;
};

}  // namespace windowtest
