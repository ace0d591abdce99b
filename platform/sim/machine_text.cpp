#include "platform/sim/machine_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/sim/machine_file_fields.h"
#include "platform/sim/sim_entry.h"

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
        if (object.node->contains(name)) Fail(Join(object.path, name), "the key is given twice");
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
    struct Container {
        json* node;
        std::string path;
        std::string key;  // in an object: the key whose value comes next
    };

    // Where the next value of the innermost open container goes.
    std::string NextPath() const {
        const Container& inner = open.back();
        return inner.node->is_array() ? Index(inner.path, inner.node->size())
                                      : Join(inner.path, inner.key);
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
        std::string path = open.empty() ? std::string() : NextPath();
        // Only the innermost container grows, so the pointers of the open ones stay valid.
        open.push_back({Place(std::move(empty)), std::move(path), {}});
        return true;
    }

    bool Close() {
        open.pop_back();
        return true;
    }

    std::vector<Container> open;
};

std::string ReadFailure(int error) {
    if (error == ENOENT) return "no such file";
    if (error == EACCES || error == EPERM) return "permission denied";
    return std::strerror(error);
}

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
    MachineFileText result;
    auto fail = [&](const std::string& reason) {
        result.error = path + ": cannot read the file: " + reason;
        result.text.clear();
        return result;
    };
    // Non-blocking: opening a FIFO must not wait for a writer that may never come.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        result.missing = error == ENOENT;
        return fail(ReadFailure(error));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(ReadFailure(errno));
    if (S_ISDIR(info.st_mode)) return fail("it is a folder");
    if (!S_ISREG(info.st_mode)) return fail("it is not a regular file");
    const std::string tooLarge =
        "it is larger than " + std::to_string(kMaxMachineFileBytes / (1024 * 1024)) + " MiB";
    if (static_cast<std::uint64_t>(info.st_size) > kMaxMachineFileBytes) return fail(tooLarge);
    result.text.reserve(static_cast<std::size_t>(info.st_size));
    // The file may still grow while it is read.
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(ReadFailure(errno));
        if (got == 0) break;
        if (result.text.size() + static_cast<std::size_t>(got) > kMaxMachineFileBytes)
            return fail(tooLarge);
        result.text.append(chunk, static_cast<std::size_t>(got));
    }
    return result;
}

}  // namespace platform::sim
