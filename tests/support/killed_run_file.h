// A file that an earlier run of the program made for itself and left behind when it was killed:
// a child process creates it as the media tests create their test files (marked and recorded in
// the record folder the test set), sizes it, and is killed.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host_file.h"
#include "platform/platform.h"

namespace testsupport {

// Makes the test file at `hostPath` as the media tests make theirs; null when it cannot.
inline std::unique_ptr<platform::Device> MakeTestFile(const std::string& hostPath) {
    platform::HostFileOptions options;
    options.ownFile = options.keepRecord = true;
    std::uint32_t error = 0;
    return platform::OpenHostFile(hostPath, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                  platform::CREATE_NEW, options, error);
}

inline void LeaveKilledRunFile(const std::string& hostPath, std::uint64_t bytes) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto file = MakeTestFile(hostPath);
        std::uint32_t error = 0;
        if (!file || !file->SetSize(bytes, error)) ::_exit(1);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not make " << hostPath;
}

}  // namespace testsupport
