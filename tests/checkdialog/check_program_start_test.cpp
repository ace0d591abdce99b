// Tarvolin itself, on a machine with disks but no brand drive, starts Tarvolin_check from its own
// folder once, without arguments. The built program runs in a folder of its own beside a stand-in
// Tarvolin_check that writes down how it was started.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/sim_fixture.h"

namespace {

namespace fs = std::filesystem;

const char* const kOtherBrandsMachine = R"({
  "os": { "windowsRelease": 11 },
  "controllers": [ { "kind": "ahci", "id": "sata" } ],
  "disks": [
    { "number": 0, "bus": "sata", "controller": "sata",
      "scsiAddress": { "port": 0, "path": 0, "target": 0, "lun": 0 },
      "drive": { "kind": "other", "model": "NORWELL ND500A1", "firmware": "CC41" } },
    { "number": 1, "bus": "sata", "controller": "sata",
      "scsiAddress": { "port": 0, "path": 0, "target": 1, "lun": 0 },
      "drive": { "kind": "other", "model": "NORWELL ND250B2", "firmware": "CC42" } }
  ],
  "volumes": [ { "letter": "C", "disk": 0, "type": "fixed" } ]
})";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program in `folder`: a hard link where the file system allows one, else a copy. The program
// finds its sibling through its own path, which a link keeps.
void PlaceProgram(const fs::path& program, const fs::path& folder) {
    std::error_code error;
    fs::create_hard_link(program, folder / program.filename(), error);
    if (error) fs::copy_file(program, folder / program.filename());
}

class CheckProgramStartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = temp.Path();
        bin = root / "bin";
        fs::create_directories(bin);
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        PlaceProgram(TARVOLIN_PROGRAM, bin);
        starts = root / "starts";
        const fs::path stand_in = bin / "Tarvolin_check";
        std::ofstream(stand_in) << "#!/bin/sh\nprintf '%s %s\\n' \"$0\" \"$#\" >> '"
                                << starts.string() << "'\n";
        fs::permissions(stand_in, fs::perms::owner_all);
        machine = temp.Write("machine.json", kOtherBrandsMachine);

        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TARVOLIN_MACHINE", QString::fromStdString(machine));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((root / "run").string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
        environment.insert("HOME", QString::fromStdString(root.string()));
        for (const char* name : {"PKEXEC_UID", "SUDO_UID", "SUDO_USER", "TARVOLIN_SERVER"})
            environment.remove(name);
    }

    void Start(QProcess& process) const {
        process.setProcessEnvironment(environment);
        process.setProgram(QString::fromStdString((bin / "Tarvolin").string()));
        process.start();
        ASSERT_TRUE(process.waitForStarted(60000));
    }

    testsupport::TempFolder temp;
    fs::path root, bin, starts;
    std::string machine;
    QProcessEnvironment environment;
};

TEST_F(CheckProgramStartTest, TarvolinOnDisksWithoutABrandDriveStartsTheCheckProgramOnce) {
    QProcess tarvolin;
    Start(tarvolin);
    QDeadlineTimer deadline(60000);
    while (ReadFile(starts).empty() && !deadline.hasExpired() &&
           tarvolin.state() == QProcess::Running)
        QThread::msleep(10);
    // A later start is answered only from the running program's message loop: once it returns,
    // the start-up where the check program is started lies behind.
    QProcess later;
    Start(later);
    EXPECT_TRUE(later.waitForFinished(60000));
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_EQ(tarvolin.state(), QProcess::Running) << "Tarvolin goes on after the start";
    tarvolin.terminate();
    tarvolin.waitForFinished(60000);

    EXPECT_EQ(ReadFile(starts), (bin / "Tarvolin_check").string() + " 0\n");
}

}  // namespace
