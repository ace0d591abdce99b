// The kernel's answer to a short exclusive open of a device node, scripted for the fake trees of
// the linux backend's tests: every node is free unless the test says otherwise, and the questions
// are counted, so that a test can tell when the backend decided.
#pragma once

#include <set>
#include <string>

#include "platform/linux/linux_disk_use.h"

namespace testsupport {

struct ScriptedClaims {
    std::set<std::string> claimed;     // node paths the kernel refuses as busy
    std::set<std::string> cannotTell;  // node paths that cannot be opened at all
    int asked = 0;

    // Answers while this object lives.
    platform::linuxhost::ClaimProbe Probe() {
        return [this](const std::string& node, const std::string&) {
            ++asked;
            if (claimed.count(node) > 0) return platform::linuxhost::ClaimAnswer::Claimed;
            if (cannotTell.count(node) > 0) return platform::linuxhost::ClaimAnswer::CannotTell;
            return platform::linuxhost::ClaimAnswer::Free;
        };
    }
};

}  // namespace testsupport
