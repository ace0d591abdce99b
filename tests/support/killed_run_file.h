// A file that an earlier run of the program made for itself and left behind when it was killed:
// a child process creates it as the media tests create their test files (marked and recorded in
// the record folder the test set), sizes it, and is killed.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/host_file.h"
#include "platform/platform.h"

namespace testsupport {

inline void LeaveKilledRunFile(const std::string& hostPath, std::uint64_t bytes) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::HostFileOptions options;
        options.ownFile = options.keepRecord = true;
        std::uint32_t error = 0;
        auto file =
            platform::OpenHostFile(hostPath, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                   platform::CREATE_NEW, options, error);
        if (!file || !file->SetSize(bytes, error)) ::_exit(1);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not make " << hostPath;
}

}  // namespace testsupport
