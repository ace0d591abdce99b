// The flush of a write test, before every read-back and where a run asks for one: FLUSH CACHE
// through the drive handle when the run takes the ATA flush, else the target's
// FlushFileBuffers.
#pragma once

class TestRun;

// A FLUSH CACHE that passes takes its own lines out of the run's log again and leaves the result
// alone: the failure lines and the code of an earlier failure that the run went on with stay. One
// that fails keeps its lines and becomes the run's result unless the run already carries a
// failure. The file flush's result is not looked at.
void FlushWrites(TestRun& run);
