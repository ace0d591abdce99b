// Why a media test's front end left a file at its test file's name alone: the file there is not
// one the program made, it was left by an earlier scan that was stopped and has changed since, or
// the program cannot tell whether it is an earlier scan's or the user's; or the run's own test file
// could not be deleted at the run's end, could not be made without the record the program keeps of
// it, or lost its volume's free space to another program during the test; or another scan of the
// program holds the test file's name. Likewise what a run did with what an earlier scan, stopped
// while it deleted its test file, left beside the name (the Leftover kinds). The window tells the
// user which file it is, where it is now and what to do.
#pragma once

#include <string>

struct TestFileRefusal {
    enum class Kind {
        None,
        NotOurs,            // a user's file, a link, a folder, a device or a file with two names
        LeftByStoppedScan,  // the program's record names it, but it is no longer as it was left
        Uncertain,  // a run was killed while it made its file, or could not delete it: this may
                    // be that file or one put in its place
        Undeleted,  // the run's own test file, which it could not delete at its end
        UndeletedLeftover,  // the same, where it was a file an earlier scan left, taken over
        NotRecorded,        // not made: the program's record of it could not be written (`folder`)
        VolumeFull,         // the volume ran out of space while the test wrote the file
        InUse,              // another scan of the program is using the test file: not made
        // What a run did with what an earlier scan, stopped while it deleted its test file, left
        // in the folder it deletes it through; `hostPath`: where that is now.
        LeftoverGivenBack,  // a file that is not the program's, which that scan had taken from the
                            // name: given back to it, or beside it
        LeftoverKept,       // such a file, which could go back neither to the name nor beside it
        LeftoverDeleted,    // that scan's own test file: deleted
        LeftoverElsewhere,  // that scan's own test file, under a name someone else gave it
    };
    Kind kind = Kind::None;
    std::string path;         // as the test names it ("E:\Test.tmp")
    std::string hostPath;     // the same file on this machine; empty when none is known
    std::string line;         // the red line of the reply log
    std::string folder = {};  // NotRecorded: where the program keeps its records of test files
};
