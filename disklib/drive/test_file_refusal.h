// Why a media test's front end left its test file alone and did not run: the file at the test
// file's name is not one the program made, or it was left by an earlier scan that was stopped and
// has changed since. The window tells the user which file it is and what to do.
#pragma once

#include <string>

struct TestFileRefusal {
    enum class Kind {
        None,
        NotOurs,            // a user's file, a link, a folder, a device or a file with two names
        LeftByStoppedScan,  // the program's record names it, but it is no longer as it was left
    };
    Kind kind = Kind::None;
    std::string path;      // as the test names it ("E:\Test.tmp")
    std::string hostPath;  // the same file on this machine; empty when none is known
    std::string line;      // the red line of the reply log
};
