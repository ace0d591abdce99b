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
    for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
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
            windowtest::ProcessEventsUntil([&] { return calls > 0; });
            windowtest::ProcessEvents();
            EXPECT_EQ(calls, 1) << number;  // two signals read at once are one request
        }
        // The earlier handling is back.
        struct sigaction after {};
        ::sigaction(number, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << number;
    }
}

// Stands for a disposition set before the object: counts what reaches it.
volatile sig_atomic_t earlierHandlerCalls = 0;
extern "C" void CountInEarlierHandler(int) {
    earlierHandlerCalls = earlierHandlerCalls + 1;
}

// Sets the counting handler for `number` while it lives, then gives back what was there.
class EarlierHandler {
  public:
    explicit EarlierHandler(int number) : number(number) {
        earlierHandlerCalls = 0;
        struct sigaction counting {};
        counting.sa_handler = CountInEarlierHandler;
        sigemptyset(&counting.sa_mask);
        ::sigaction(number, &counting, &before);
    }
    ~EarlierHandler() { ::sigaction(number, &before, nullptr); }
    EarlierHandler(const EarlierHandler&) = delete;
    EarlierHandler& operator=(const EarlierHandler&) = delete;

  private:
    int number;
    struct sigaction before {};
};

TEST_F(StopSignalsTest, PipeAndTheUserSignalsAreIgnoredWhileHeldThenTheEarlierHandlingIsBack) {
    for (const int number : {SIGPIPE, SIGUSR1, SIGUSR2}) {
        EarlierHandler earlier(number);
        int calls = 0;
        {
            toolbox::StopSignals stop([&] { ++calls; });
            ASSERT_TRUE(stop.Installed());
            ::raise(number);
            windowtest::ProcessEvents();
            EXPECT_EQ(calls, 0) << number;
            EXPECT_EQ(earlierHandlerCalls, 0) << number;
        }
        ::raise(number);
        EXPECT_EQ(earlierHandlerCalls, 1) << number;
    }
}

TEST_F(StopSignalsTest, HeldUntilExitAStopSignalAfterTheObjectHasGoneDoesNothing) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
        EarlierHandler earlier(number);
        int calls = 0;
        {
            toolbox::StopSignals stop([&] { ++calls; }, toolbox::StopSignals::Release::AtExit);
            ASSERT_TRUE(stop.Installed());
        }
        ::raise(number);
        windowtest::ProcessEvents();
        EXPECT_EQ(calls, 0) << number;
        EXPECT_EQ(earlierHandlerCalls, 0) << number;
        // A later object takes the signals as the first did.
        toolbox::StopSignals next([&] { ++calls; });
        EXPECT_TRUE(next.Installed()) << number;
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

// A signal sent to the program once its write half has made its test file, and what follows.
struct SignalCase {
    const char* name;
    int signal;
    // The scan goes on: a while later the program still runs, and a SIGTERM then ends it.
    bool ignored = false;
    // A second stop signal `laterMs` after the first; again every `laterMs` until the program has
    // ended when repeated.
    int later = 0;
    int laterMs = 0;
    bool laterRepeated = false;
};

const SignalCase kSignalCases[] = {
    {"Term", SIGTERM},
    {"Quit", SIGQUIT},
    {"Hup", SIGHUP},
    {"PipeIsIgnored", SIGPIPE, true},
    {"Usr1IsIgnored", SIGUSR1, true},
    {"Usr2IsIgnored", SIGUSR2, true},
    {"TermThenInt30msLater", SIGTERM, false, SIGINT, 30},
    {"TermThenIntEvery2msUntilTheEnd", SIGTERM, false, SIGINT, 2, true},
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

class StopSignalsDuringTheWriteScan : public StopSignalsTest,
                                      public ::testing::WithParamInterface<SignalCase> {
  protected:
    // Starts the child program on a machine whose C: is a folder of this test.
    pid_t StartScan() {
        fs::create_directories(Volume());
        std::string machine = windowtest::kOneBrandDriveMachine;
        const std::string letter = R"("letter": "C",)";
        machine.replace(machine.find(letter), letter.size(),
                        letter + R"( "folder": ")" + Volume() + R"(",)");
        std::ofstream(Temp().Path() + "/machine.json") << machine;

        // Made before the fork: the child only calls exec.
        std::vector<std::string> environment = {std::string(kDriverFolder) + "=" + Temp().Path(),
                                                "QT_QPA_PLATFORM=offscreen"};
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::string(*entry).rfind("QT_QPA_PLATFORM=", 0) != 0)
                environment.emplace_back(*entry);
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execle("/proc/self/exe", "stop_signals_test", "--gtest_also_run_disabled_tests",
                     "--gtest_filter=StopSignalsTest.DISABLED_ScanDriver", nullptr, envp.data());
            ::_exit(127);
        }
        return child;
    }

    std::string Volume() const { return Temp().Path() + "/c"; }
    std::string TestFile() const { return Volume() + "/Test.tmp"; }

    // Whether the child has ended (its status in `status`), reaped then.
    static bool Ended(pid_t child, int& status) {
        return ::waitpid(child, &status, WNOHANG) == child;
    }
};

TEST_P(StopSignalsDuringTheWriteScan, EndTheProgramWithExit0AndWithoutItsTestFile) {
    const SignalCase& c = GetParam();
    const pid_t child = StartScan();
    ASSERT_GE(child, 0);
    int status = 0;
    bool ended = false;
    // The read half takes a few seconds; the write half has made its test file.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(windowtest::kScanRealMilliseconds);
    while (!fs::exists(TestFile()) && !(ended = Ended(child, status)) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool writing = fs::exists(TestFile());
    bool wentOn = true;
    if (writing && !ended) {
        ::kill(child, c.signal);
        if (c.ignored) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // On a fast disk the write half may have passed meanwhile; the program runs on.
            ended = Ended(child, status);
            wentOn = !ended;
            if (!ended) ::kill(child, SIGTERM);
        }
        if (c.later != 0 && !ended) {
            do {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.laterMs));
                if ((ended = Ended(child, status))) break;
                ::kill(child, c.later);
            } while (c.laterRepeated);
        }
    }
    const auto stopDeadline = Clock::now() + std::chrono::seconds(30);
    while (!ended && !(ended = Ended(child, status)) && Clock::now() < stopDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(writing) << "the write phase never made its test file";
    ASSERT_TRUE(ended) << "the program did not end after the stop signal";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(wentOn) << "the scan did not go on after the ignored signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(TestFile()));
    std::ifstream result(Temp().Path() + "/result.txt");
    std::string text;
    std::getline(result, text);
    if (c.ignored && text == "PASS") return;  // the scan ended before the stop
    EXPECT_EQ(text, "User Cancel");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalsDuringTheWriteScan, ::testing::ValuesIn(kSignalCases),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
