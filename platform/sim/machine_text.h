// A machine file's bytes as JSON: read within the file limits of sim_entry.h, and parsed so that
// every problem that belongs to a field names it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace platform::sim {

// The JSON of a machine file's text (comments allowed). A key given twice in one object and a
// number that cannot be read throw fields::FieldError naming the field; any other syntax error
// throws the parser's json::exception, which names the line and column.
nlohmann::json ParseMachineText(const std::string& text);

// The parser's message without its "[json.exception.<kind>.<id>] " tag.
std::string ParserMessage(const nlohmann::json::exception& error);

}  // namespace platform::sim
