// How the lab probe's checks in files of their own report: one PASS or FAIL line per check,
// counted by the probe's report.
#pragma once

#include <functional>
#include <string>

namespace disklab {

// Prints one PASS or FAIL line for a check and counts it; returns `ok`.
using CheckLine = std::function<bool(bool ok, const std::string& name, const std::string& detail)>;

}  // namespace disklab
