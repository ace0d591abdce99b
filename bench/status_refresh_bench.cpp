// How long the window thread is held by the pages' drive queries on the demo machine's Korvane
// SSD: one status-page refresh (identification, free space, hardware model, SMART, reserved
// space, temperature and link speed, each opening the drive) and one SMART page fill. The
// simulated drive answers at once, so this is the program's own cost per refresh.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "platform/machine_choice.h"
#include "platform/platform.h"
#include "toolbox/main_form.h"

namespace {

TfrmMainForm& Window() {
    static TfrmMainForm* form = [] {
        // The demo machine, and no desktop needed.
        platform::InstallBackend(
            platform::MakeBackend(platform::MachineChoice{TARVOLIN_DEMO_MACHINE}));
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "status_refresh_bench";
        static char* argv[] = {name, nullptr};
        static QApplication application(argc, argv);
        return new TfrmMainForm;
    }();
    return *form;
}

void BM_RefreshDriveStatus(benchmark::State& state) {
    TfrmMainForm& form = Window();
    form.cboDrives->setCurrentIndex(0);
    for (auto _ : state) {
        form.RefreshDriveStatus();
        benchmark::DoNotOptimize(form.sataSpeed);
    }
}
BENCHMARK(BM_RefreshDriveStatus)->Unit(benchmark::kMicrosecond);

void BM_RefreshSmartDetails(benchmark::State& state) {
    TfrmMainForm& form = Window();
    form.cboDrives->setCurrentIndex(0);
    for (auto _ : state) {
        form.RefreshSmartDetails();
        benchmark::DoNotOptimize(form.StringGrid1->rowCount());
    }
}
BENCHMARK(BM_RefreshSmartDetails)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
