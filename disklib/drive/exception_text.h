// The class name of a caught exception, as the reply-log lines of a guarded step show it
// ("std::runtime_error").
#pragma once

#include <exception>
#include <string>

std::string ExceptionClassName(const std::exception& error);
