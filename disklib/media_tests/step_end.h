// How the loops and the commands of a media test end: one vocabulary for the four tests.
#pragma once

// How the loops are left: normally (100 % shown), with the result the run ended on, or by an
// immediate return (the run's immediateResult) that skips the end of the run.
enum class LoopEnd { Normal, WithResult, Return };

// After one command: the next one, the end of the pass's or the batch's commands (its time ran
// out, or a data amount was passed in a replay), or the loops left.
enum class CommandEnd { Next, PassEnded, Left };
