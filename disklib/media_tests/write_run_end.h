// The end of a write test's run as both write tests make it: the figures and the result (limits
// on the writes only), the summary with its write block, its read block (unless the run only
// wrote) and the two dates, then the power lines; and the test's block of the per-test totals.
#pragma once

struct RdtWriteTotals;
class TestRun;

// The rates of both directions, then the result: a power event, the power-off step and the
// limits, all on the write side.
void DecideWriteResult(TestRun& run);

// Appended to the run's log; the labels' ":" (or "=") stands in column 22.
void AppendWriteSummary(TestRun& run);

// The rates of both directions; with `accumulate` the writes' seconds, failures and bytes grow
// the totals (the read-backs add nothing). Then the SaveLog file is closed.
void StoreWriteTotals(TestRun& run, RdtWriteTotals& totals);
