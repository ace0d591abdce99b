// Machine files of any text: the loader either builds a machine or names the problem, never
// more. Every file it creates stays inside a private temporary folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "platform/sim/sim_entry.h"
#include "platform/sim/sim_machine.h"
#include "tests/fuzz/fuzz_bytes.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kMaxText = 16384;

fs::path folder;

void RemoveFolder() {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
}

void EmptyFolder() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        fs::remove_all(entry.path(), ignored);
}

// A text the loader could take for a path is made a plain name, which the loader resolves
// inside the machine file's folder: no absolute path, no separator, no "." or "..".
bool Confine(json& value) {
    bool changed = false;
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        std::string safe;
        for (char c : text) safe += (c == '/' || c == '\0') ? '_' : c;
        if (safe == "." || safe == "..") safe = "_";
        if (safe != text) {
            value = safe;
            changed = true;
        }
    } else if (value.is_structured()) {
        for (auto& item : value) changed = Confine(item) || changed;
    }
    return changed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/tarvolin-fuzz-machine-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) fuzzbytes::Broken("cannot make a temporary folder");
    folder = made;
    // Images without a path are temporary files of TMPDIR.
    ::setenv("TMPDIR", made, 1);
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxText) return -1;
    std::string text(reinterpret_cast<const char*>(data), size);

    // What the loader parses is first parsed here with the same options; any path-like text in
    // it is confined before the loader sees it. Text that does not parse goes as it is.
    try {
        json root = json::parse(text, nullptr, true, /*ignore_comments=*/true);
        if (Confine(root)) text = root.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const json::exception&) {
    }

    const std::string source = (folder / "machine.json").string();
    platform::sim::MachineLoad load = platform::sim::LoadMachineFromText(text, source);
    if (load.machine == nullptr && load.error.empty())
        fuzzbytes::Broken("no machine and no message");
    if (load.machine != nullptr && !load.error.empty())
        fuzzbytes::Broken("a machine and a message");
    if (!load.error.empty() && load.error.rfind(source + ": ", 0) != 0)
        fuzzbytes::Broken("a message that does not name the file");
    load.machine.reset();
    EmptyFolder();
    return 0;
}
