/*
 * Turns the dynamic type of a caught exception into a readable class name, falling back to the raw
 * typeid name when demangling fails.
 */
#include "disklib/drive/exception_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

std::string ExceptionClassName(const std::exception& error) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : typeid(error).name();
}
