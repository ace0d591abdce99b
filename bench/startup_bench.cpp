// Start-up: Tarvolin on the demo machine, offscreen, from its start to its first painted frame
// and its end (TARVOLIN_EXIT_AFTER_FIRST_FRAME=1), beside a minimal Qt Widgets program that shows
// one window of the same size and ends after its first paint (bench/first_frame_window.cpp).
// The two start in alternating rounds, the order switching each round; the medians of their
// wall times and of their peak resident sizes are printed with the ratio.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Start {
    double milliseconds = 0;     // wall time
    double cpuMilliseconds = 0;  // user and system time of all its threads
    double residentMiB = 0;      // peak resident size
};

double Milliseconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
}

// The environment of both programs: offscreen, the demo machine, a runtime folder of their own
// (the single-instance socket lives there), and the request to end after the first frame.
std::vector<std::string> ChildEnvironment(const fs::path& folder) {
    static const char* const kReplaced[] = {"QT_QPA_PLATFORM=", "TARVOLIN_MACHINE=",
                                            "XDG_RUNTIME_DIR=", "TARVOLIN_EXIT_AFTER_FIRST_FRAME=",
                                            "DISPLAY=",         "WAYLAND_DISPLAY="};
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (std::none_of(std::begin(kReplaced), std::end(kReplaced),
                         [&](const char* name) { return text.rfind(name, 0) == 0; }))
            variables.push_back(text);
    }
    variables.push_back("QT_QPA_PLATFORM=offscreen");
    variables.push_back("TARVOLIN_MACHINE=" + (folder / "machine.json").string());
    variables.push_back("XDG_RUNTIME_DIR=" + folder.string());
    variables.push_back("TARVOLIN_EXIT_AFTER_FIRST_FRAME=1");
    return variables;
}

Start RunOnce(const char* program, const std::vector<std::string>& environment) {
    std::vector<char*> envp;
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};
    const auto begin = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, program, nullptr, nullptr, argv, envp.data()) != 0)
        throw std::runtime_error(std::string("cannot start ") + program);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(std::string(program) + " did not end cleanly");
    const auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::milli>(end - begin).count(),
            Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime),
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_StartUpToFirstFrame(benchmark::State& state) {
    const fs::path folder =
        fs::temp_directory_path() / ("tarvolin-startup-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(TARVOLIN_DEMO_MACHINE, folder / "machine.json",
                  fs::copy_options::overwrite_existing);
    const std::vector<std::string> environment = ChildEnvironment(folder);

    std::vector<double> ownTimes, plainTimes, ownCpu, plainCpu, ownResident, plainResident;
    bool ownFirst = true;
    try {
        // One untimed start of each fills the page cache with both programs' libraries.
        RunOnce(TARVOLIN_PROGRAM, environment);
        RunOnce(FIRST_FRAME_WINDOW, environment);
        for (auto _ : state) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool own = (turn == 0) == ownFirst;
                const Start start =
                    RunOnce(own ? TARVOLIN_PROGRAM : FIRST_FRAME_WINDOW, environment);
                (own ? ownTimes : plainTimes).push_back(start.milliseconds);
                (own ? ownCpu : plainCpu).push_back(start.cpuMilliseconds);
                (own ? ownResident : plainResident).push_back(start.residentMiB);
            }
            ownFirst = !ownFirst;
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
    fs::remove_all(folder);
    if (ownTimes.empty()) return;

    const double own = Median(ownTimes), plain = Median(plainTimes);
    state.counters["tarvolin_ms"] = own;
    state.counters["plain_ms"] = plain;
    state.counters["ratio"] = own / plain;
    state.counters["cpu_ratio"] = Median(ownCpu) / Median(plainCpu);
    state.counters["tarvolin_rss_mib"] = Median(ownResident);
    state.counters["plain_rss_mib"] = Median(plainResident);
    std::printf(
        "Start-up to the first painted frame, medians of %zu alternating rounds: Tarvolin %.1f ms "
        "(RSS %.1f MiB), minimal Qt Widgets window %.1f ms (RSS %.1f MiB), ratio %.2f; processor "
        "time %.1f ms against %.1f ms, ratio %.2f\n",
        ownTimes.size(), own, Median(ownResident), plain, Median(plainResident), own / plain,
        Median(ownCpu), Median(plainCpu), Median(ownCpu) / Median(plainCpu));
}
BENCHMARK(BM_StartUpToFirstFrame)->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
