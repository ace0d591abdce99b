// A kill, Ctrl+C or the end of the session during a diagnostic scan: the scan stops after its
// current command, its test file is removed, and the program ends with 0. The signal itself only
// wakes the window thread.
#include "toolbox/stop_signals.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine_choice.h"
#include "tests/toolbox/window_test_support.h"
#include "toolbox/program_entry.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The folder of the scan run by the child program (see ScanDriver).
constexpr const char* kDriverFolder = "TARVOLIN_STOP_SIGNALS_DRIVER";

class StopSignalsTest : public windowtest::WindowTest {};

TEST_F(StopSignalsTest, EachStopSignalRunsTheStopActionOnTheWindowThreadOnly) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction before {};
        ::sigaction(number, nullptr, &before);
        int calls = 0;
        {
            toolbox::StopSignals stop([&] { ++calls; });
            ASSERT_TRUE(stop.Installed());
            ::raise(number);
            ::raise(number);
            // Still nothing: the action waits for the window thread's message loop.
            EXPECT_EQ(calls, 0) << number;
            windowtest::ProcessEventsUntil([&] { return calls > 0; }, 5000);
            windowtest::ProcessEvents();
            EXPECT_EQ(calls, 1) << number;  // two signals read at once are one request
        }
        // The earlier handling is back.
        struct sigaction after {};
        ::sigaction(number, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << number;
    }
}

// The child program: Tarvolin's window on the machine file in the driver folder, its scan
// started as a click would, run until the program ends; it leaves the write ring's text behind.
TEST_F(StopSignalsTest, DISABLED_ScanDriver) {
    const char* folder = std::getenv(kDriverFolder);
    ASSERT_NE(folder, nullptr);
    const platform::MachineChoice machine{std::string(folder) + "/machine.json"};
    platform::InstallBackend(platform::MakeBackend(machine));
    QString writeResult;
    QObject scope;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &scope, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<TfrmMainForm*>(widget);
            if (form == nullptr || !form->isVisible()) continue;
            poll.stop();
            form->lbScanClick();
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, &scope,
                             [&writeResult, form] { writeResult = form->lbWRet->text(); });
        }
    });
    poll.start();
    EXPECT_EQ(RunMainWindow(MainFormServices::SystemServices(machine), nullptr), 0);
    std::ofstream(std::string(folder) + "/result.txt") << writeResult.toStdString();
}

TEST_F(StopSignalsTest, ASigtermDuringTheWriteScanEndsTheProgramWithoutItsTestFile) {
    const std::string folder = Temp().Path();
    const std::string volume = folder + "/c";
    fs::create_directories(volume);
    std::string machine = windowtest::kOneBrandDriveMachine;
    const std::string letter = R"("letter": "C",)";
    machine.replace(machine.find(letter), letter.size(),
                    letter + R"( "folder": ")" + volume + R"(",)");
    std::ofstream(folder + "/machine.json") << machine;

    // Made before the fork: the child only calls exec.
    std::vector<std::string> environment = {std::string(kDriverFolder) + "=" + folder,
                                            "QT_QPA_PLATFORM=offscreen"};
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::string(*entry).rfind("QT_QPA_PLATFORM=", 0) != 0) environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execle("/proc/self/exe", "stop_signals_test", "--gtest_also_run_disabled_tests",
                 "--gtest_filter=StopSignalsTest.DISABLED_ScanDriver", nullptr, envp.data());
        ::_exit(127);
    }
    // The read phase takes a few seconds; the write phase has made its test file.
    const std::string testFile = volume + "/Test.tmp";
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!fs::exists(testFile) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool writing = fs::exists(testFile);
    ::kill(child, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    const auto stopDeadline = Clock::now() + std::chrono::seconds(30);
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < stopDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(writing) << "the write phase never made its test file";
    ASSERT_EQ(ended, child) << "the program did not end after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(testFile));
    std::ifstream result(folder + "/result.txt");
    std::string text;
    std::getline(result, text);
    EXPECT_EQ(text, "User Cancel");
}

}  // namespace
