#include "platform/sim/machine_text.h"

#include <cstring>
#include <map>
#include <vector>

#include "platform/sim/machine_file_fields.h"
#include "platform/sim/sim_entry.h"
#include "platform/small_file.h"

namespace platform::sim {

namespace {

using fields::Fail;
using fields::Index;
using fields::Join;
using nlohmann::json;

// Builds the JSON value as the parser reports it, keeping the path of the field being read, so
// that a key given twice or a number that fails is named like every other problem of the file.
class FieldTrackingBuilder : public nlohmann::json_sax<json> {
  public:
    json root;

    bool null() override { return Add(json(nullptr)); }
    bool boolean(bool value) override { return Add(json(value)); }
    bool number_integer(number_integer_t value) override { return Add(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return Add(json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return Add(json(value)); }
    bool string(string_t& value) override { return Add(json(std::move(value))); }
    bool binary(binary_t& value) override { return Add(json(std::move(value))); }

    bool start_object(std::size_t) override { return Open(json::object()); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(json::array()); }
    bool end_array() override { return Close(); }

    bool key(string_t& name) override {
        Container& object = open.back();
        // The file would mean two things at once; the reader would silently take the last.
        if (object.node->contains(name))
            Fail(Join(ContainerPath(open.size() - 1), name), "the key is given twice");
        object.key = name;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const json::exception& error) override {
        const std::string message = ParserMessage(error);
        const bool numberError =
            error.id == 406 || message.find("invalid number") != std::string::npos;
        if (numberError) Fail(open.empty() ? "(top level)" : NextPath(), message);
        throw error;
    }

  private:
    // A machine file is a few levels deep; far deeper nesting is no machine, and would only
    // cost memory.
    static constexpr std::size_t kMaxDepth = 64;

    struct Container {
        json* node;
        std::string key;  // in an object: the key whose value comes next
    };

    // The path of the open container at `level` ("" for the top level).
    std::string ContainerPath(std::size_t level) const {
        std::string path;
        for (std::size_t outer = 0; outer < level; ++outer) {
            const Container& parent = open[outer];
            // The container one level in is the last value placed in its parent.
            path = parent.node->is_array() ? Index(path, parent.node->size() - 1)
                                           : Join(path, parent.key);
        }
        return path;
    }

    // Where the next value of the innermost open container goes.
    std::string NextPath() const {
        const Container& inner = open.back();
        const std::string path = ContainerPath(open.size() - 1);
        return inner.node->is_array() ? Index(path, inner.node->size()) : Join(path, inner.key);
    }

    json* Place(json value) {
        if (open.empty()) {
            root = std::move(value);
            return &root;
        }
        json& container = *open.back().node;
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        json& slot = container[open.back().key];
        slot = std::move(value);
        return &slot;
    }

    bool Add(json value) {
        Place(std::move(value));
        return true;
    }

    bool Open(json empty) {
        if (open.size() == kMaxDepth)
            Fail(NextPath(), "nested deeper than " + std::to_string(kMaxDepth) + " levels");
        // Only the innermost container grows, so the pointers of the open ones stay valid.
        open.push_back({Place(std::move(empty)), {}});
        return true;
    }

    bool Close() {
        open.pop_back();
        return true;
    }

    std::vector<Container> open;
};

}  // namespace

std::string ParserMessage(const json::exception& error) {
    std::string message = error.what();
    if (message.rfind("[json.exception.", 0) == 0) {
        const std::size_t end = message.find("] ");
        if (end != std::string::npos) message.erase(0, end + 2);
    }
    return message;
}

json ParseMachineText(const std::string& text) {
    FieldTrackingBuilder builder;
    json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true,
                    /*ignore_comments=*/true);
    return std::move(builder.root);
}

MachineFileText ReadMachineFile(const std::string& path) {
    using Problem = SmallFile::Problem;
    static const std::map<Problem, std::string> kReasons = {
        {Problem::Missing, "no such file"},
        {Problem::Denied, "permission denied"},
        {Problem::Folder, "it is a folder"},
        {Problem::NotRegular, "it is not a regular file"},
        {Problem::TooLarge,
         "it is larger than " + std::to_string(kMaxMachineFileBytes / (1024 * 1024)) + " MiB"},
    };
    SmallFile file = ReadSmallFile(path, kMaxMachineFileBytes);
    MachineFileText result;
    result.missing = file.problem == Problem::Missing;
    if (file.problem == Problem::None) {
        result.text = std::move(file.text);
        return result;
    }
    const auto known = kReasons.find(file.problem);
    result.error = path + ": cannot read the file: " +
                   (known != kReasons.end() ? known->second : std::strerror(file.errorNumber));
    return result;
}

}  // namespace platform::sim
