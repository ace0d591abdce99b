// Tarvolin's entry point: one instance per desktop user, the machine chosen, root rights for the
// real machine, then the main window. Reads no command line of its own; returns 0.
#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <memory>

#include "desktop/desktop_user.h"
#include "disklib/program_folders.h"
#include "platform/machine_choice.h"
#include "platform/own_files/own_file_record.h"
#include "platform/platform.h"
#include "toolbox/elevation.h"
#include "toolbox/program_entry.h"
#include "toolbox/single_instance.h"

namespace {

void ShowStartFailure(const QString& text) {
    QMessageBox::critical(nullptr, QStringLiteral("Tarvolin"), text);
}

int Run() {
    // A second start asks the first to restore its window, before any password is asked for.
    auto instance = std::make_unique<toolbox::SingleInstance>(
        toolbox::SingleInstance::ForDesktopUser(desktop::ProcessContext::Current()));
    switch (instance->Claim()) {
        case toolbox::SingleInstance::Outcome::RestoredOther:
        case toolbox::SingleInstance::Outcome::OtherDidNotAnswer:
            return toolbox::SingleInstance::kSecondStartExitCode;
        case toolbox::SingleInstance::Outcome::First:
        case toolbox::SingleInstance::Outcome::Unguarded:
            break;
    }

    const platform::MachineChoice machine = platform::ChooseMachine();
    const toolbox::ElevationPlan plan =
        toolbox::PlanElevation(toolbox::ElevationContext::Current(machine));
    if (plan.step == toolbox::ElevationPlan::Step::Fail) {
        ShowStartFailure(plan.failure);
        return 1;
    }
    if (plan.step == toolbox::ElevationPlan::Step::RestartThroughPkexec) {
        // The restarted program claims the instance lock itself.
        instance.reset();
        const toolbox::ElevationOutcome outcome =
            toolbox::RestartElevated(plan, toolbox::RunAndWait);
        if (!outcome.failure.isEmpty()) ShowStartFailure(outcome.failure);
        return outcome.exitCode;
    }

    // The log folder is judged for the user at the desktop, not for root.
    desktop::JudgeFoldersForDesktopUser(desktop::ProcessContext::Current());
    platform::InstallBackend(platform::MakeBackend(machine));
    platform::SetOwnFileRecordFolder(ProgramStateFolder() + "/test-files");
    return RunMainWindow(MainFormServices::SystemServices(machine), instance.get());
}

}  // namespace

int main(int argc, char** argv) {
    toolbox::ApplySessionEnvironment(argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvolin"));
    try {
        return Run();
    } catch (const std::exception& error) {
        ShowStartFailure(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ShowStartFailure(QStringLiteral("Tarvolin stopped after an unexpected error."));
    }
    return 0;
}
