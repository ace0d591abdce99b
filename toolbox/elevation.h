// Root rights for the real machine. Disk commands need root, so a Tarvolin started without them
// restarts itself through pkexec (with the project's polkit action,
// resources/polkit/org.korvane.tarvolin.policy) and waits for the restarted program. The
// simulated machine needs no rights. The decision, the restart and the hand-over
// of the desktop session's variables are apart, so that tests give the uid, the
// environment and a fake process runner.
//
// Start-up order: ApplySessionEnvironment(argc, argv) before the application object; then, when
// PlanElevation says RestartThroughPkexec, first SingleInstance::AskRunningInstanceToRestore
// (a running Tarvolin is brought back without a password prompt; end with 0), else
// RestartElevated(plan, RunAndWait), show its failure text in an error box when there is one and
// end with its exit code. With RunHere, SingleInstance::Claim decides as usual; with Fail, show
// the failure and end with 1.
#pragma once

#include <sys/types.h>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

#include "desktop/desktop_user.h"
#include "platform/machine_choice.h"

namespace toolbox {

struct ElevationContext {
    // The simulated machine needs no rights.
    bool simulatedMachine = false;
    uid_t effectiveUid = 0;
    QProcessEnvironment environment;
    // The running program's full path; the restarted program is this file.
    QString programPath;
    // The path of pkexec; empty when the system has none.
    std::function<QString()> findPkexec;

    // This process on the machine it chose, with pkexec looked up in the system's own folders
    // first.
    static ElevationContext Current(const platform::MachineChoice& machine);
};

struct ElevationPlan {
    enum class Step {
        RunHere,  // go on: already root, or the simulated machine
        RestartThroughPkexec,
        Fail,  // `failure` says why; show it and end
    };
    Step step = Step::RunHere;
    QString program;        // pkexec
    QStringList arguments;  // the program's path, then the session variables
    QString failure;
};

ElevationPlan PlanElevation(const ElevationContext& context);

// How a program ran to its end.
struct ProcessRun {
    bool started = false;
    bool crashed = false;
    int exitCode = 0;
};
using ProcessRunner =
    std::function<ProcessRun(const QString& program, const QStringList& arguments)>;

// Runs the program and waits for it, its standard channels shared with ours.
ProcessRun RunAndWait(const QString& program, const QStringList& arguments);

struct ElevationOutcome {
    // The code this (unprivileged) start ends with: the restarted program's own code.
    int exitCode = 0;
    // Not empty: nothing useful ran; show this in an error box before ending.
    QString failure;
};

// Carries out a RestartThroughPkexec plan.
ElevationOutcome RestartElevated(const ElevationPlan& plan, const ProcessRunner& runner);

// The failure texts, in English: the language table holds no text for these cases.
QString PkexecMissingText();
QString AuthorizationRefusedText();
QString StillWithoutRightsText();

// ---- The restarted program's side. pkexec clears the environment, so the variables a window
//      program needs to reach the desktop (display, Wayland socket, runtime folder, session bus)
//      travel as arguments "--session-env=NAME=value".

inline constexpr const char* kSessionEnvironmentOption = "--session-env=";

// The variables handed over and the arguments that carry them; unset variables are left out.
QStringList SessionEnvironmentArguments(const QProcessEnvironment& environment);

// The NAME=value pairs of `arguments` that are taken over: only in a root process started by
// pkexec (PKEXEC_UID set), only the names handed over, only values without control characters,
// paths only absolute and without "..".
QStringList AcceptedSessionEnvironment(const QStringList& arguments,
                                       const desktop::ProcessContext& context);

// Sets the accepted variables of argv in this process's environment. Call it first in main,
// before the application object reads the environment.
void ApplySessionEnvironment(int argc, char** argv);

}  // namespace toolbox
