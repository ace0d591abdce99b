// A scripted Korvane drive for tests of the vendor-unique protocol on the fake backend: it keeps
// the command block of every FF/FC command, answers the FF/FD data phase with the reply the test
// set for that block, answers READ BUFFER with the test's pages, and aborts (status 51h, error
// 04h) or fails the call for whatever the test's rules name. Every command is noted with the
// clock reading at which it arrived. VendorDriveFixture opens one for a test.
//
//   testsupport::VendorDrive drive(*fake, kPath);
//   drive.SetReply(0x0D, 0x50, testsupport::StateReply(0));
//   drive.SetAbort([](const testsupport::VendorDrive::Command& c) { return c.features == 0xFD; });
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "platform/backend.h"
#include "platform/ioctl_blocks.h"
#include "platform/platform.h"
#include "tests/support/fake_backend.h"

namespace testsupport {

class VendorDrive {
  public:
    // One command as the drive saw it.
    struct Command {
        std::uint8_t command = 0;
        std::uint8_t features = 0;
        std::uint8_t count = 0;
        std::vector<std::uint8_t> block;  // the command block (FF/FC only)
        std::int64_t arrivedAt = 0;       // clock reading in nanoseconds
        bool aborted = false;
        bool callFailed = false;
    };

    VendorDrive(FakeBackend& fake, const std::string& path) : state(std::make_shared<State>()) {
        fake.AddDevice(path);
        fake.SetAta(path, [state = state, backend = &fake](platform::AtaRequest& request,
                                                           platform::AtaResult& result,
                                                           std::uint32_t& error) {
            return Answer(*state, *backend, request, result, error);
        });
    }

    // The data-in reply to the FF/FD that follows a command block beginning byte0, byte1.
    void SetReply(std::uint8_t byte0, std::uint8_t byte1, std::vector<std::uint8_t> reply) {
        std::lock_guard lock(state->mutex);
        state->replies[{byte0, byte1}] = std::move(reply);
    }
    // The data-in reply of READ BUFFER with these features.
    void SetReadBuffer(std::uint8_t features, std::vector<std::uint8_t> page) {
        std::lock_guard lock(state->mutex);
        state->readBuffers[features] = std::move(page);
    }
    // Commands for which this returns true end with status 51h and error 04h, moving no data.
    void SetAbort(std::function<bool(const Command&)> rule) {
        std::lock_guard lock(state->mutex);
        state->abort = std::move(rule);
    }
    // Commands for which this returns true never complete: the control fails with error 1117
    // (I/O device error). Asked before the abort rule.
    void SetCallFailure(std::function<bool(const Command&)> rule) {
        std::lock_guard lock(state->mutex);
        state->callFails = std::move(rule);
    }

    std::vector<Command> Commands() const {
        std::lock_guard lock(state->mutex);
        return state->commands;
    }
    // The features of every command with this opcode, in order.
    std::vector<std::uint8_t> FeaturesOf(std::uint8_t command) const {
        std::vector<std::uint8_t> features;
        for (const Command& seen : Commands())
            if (seen.command == command) features.push_back(seen.features);
        return features;
    }
    void Clear() {
        std::lock_guard lock(state->mutex);
        state->commands.clear();
    }

  private:
    struct State {
        std::mutex mutex;
        std::map<std::pair<std::uint8_t, std::uint8_t>, std::vector<std::uint8_t>> replies;
        std::map<std::uint8_t, std::vector<std::uint8_t>> readBuffers;
        std::function<bool(const Command&)> abort;
        std::function<bool(const Command&)> callFails;
        std::vector<std::uint8_t> lastBlock;
        std::vector<Command> commands;
    };

    static bool Answer(State& state, FakeBackend& backend, platform::AtaRequest& request,
                       platform::AtaResult& result, std::uint32_t& error) {
        DefaultAtaAnswer(request, result);
        Command seen;
        seen.command = request.current[platform::kCommand];
        seen.features = request.current[platform::kFeatures];
        seen.count = request.current[platform::kCount];
        seen.arrivedAt = backend.Counter();
        if (seen.command == 0xFF && seen.features == 0xFC && request.data != nullptr)
            seen.block.assign(request.data, request.data + request.length);

        std::function<bool(const Command&)> abort;
        std::function<bool(const Command&)> callFails;
        {
            std::lock_guard lock(state.mutex);
            abort = state.abort;
            callFails = state.callFails;
        }
        seen.callFailed = callFails && callFails(seen);
        seen.aborted = !seen.callFailed && abort && abort(seen);

        std::lock_guard lock(state.mutex);
        if (seen.callFailed) {
            state.commands.push_back(std::move(seen));
            error = platform::ERROR_IO_DEVICE;
            return false;
        }
        if (seen.aborted) {
            result.current[platform::kCommand] = 0x51;
            result.current[platform::kFeatures] = 0x04;
            result.transferred = 0;
        } else if (seen.command == 0xFF && seen.features == 0xFC) {
            state.lastBlock = seen.block;
        } else if (request.direction == platform::DataDirection::In && request.data != nullptr) {
            const std::vector<std::uint8_t>* reply = nullptr;
            if (seen.command == 0xFF && state.lastBlock.size() >= 2) {
                auto found = state.replies.find({state.lastBlock[0], state.lastBlock[1]});
                if (found != state.replies.end()) reply = &found->second;
            } else if (seen.command == 0xE4) {
                auto found = state.readBuffers.find(seen.features);
                if (found != state.readBuffers.end()) reply = &found->second;
            }
            if (reply != nullptr) {
                std::memset(request.data, 0, request.length);
                std::memcpy(request.data, reply->data(),
                            std::min<std::size_t>(reply->size(), request.length));
            }
        }
        state.commands.push_back(std::move(seen));
        return true;
    }

    std::shared_ptr<State> state;
};

// A 512-byte block written field by field over zeros.
class Block {
  public:
    Block() : bytes(512, 0) {}
    Block& At(std::size_t offset, std::initializer_list<std::uint8_t> values) {
        for (std::uint8_t value : values) bytes.at(offset++) = value;
        return *this;
    }
    Block& Text(std::size_t offset, const std::string& text) {
        for (char c : text) bytes.at(offset++) = static_cast<std::uint8_t>(c);
        return *this;
    }
    Block& Word32(std::size_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
        return *this;
    }
    operator std::vector<std::uint8_t>() const { return bytes; }
    const std::vector<std::uint8_t>& Bytes() const { return bytes; }

  private:
    std::vector<std::uint8_t> bytes;
};

// A state reply: the tag "OrDy" and the value at byte 16.
inline std::vector<std::uint8_t> StateReply(std::uint32_t value, const char* tag = "OrDy") {
    return Block().Text(0, tag).Word32(16, value);
}

// A hardware-model page with its model and version cells and up to six key/value pairs.
inline std::vector<std::uint8_t> HardwarePage(
    const std::string& model, const std::string& version,
    const std::vector<std::pair<std::string, std::string>>& pairs = {}) {
    Block page;
    page.Text(0, model).Text(16, version);
    for (std::size_t i = 0; i < pairs.size(); ++i)
        page.Text(32 + 32 * i, pairs[i].first).Text(48 + 32 * i, pairs[i].second);
    return page;
}

// A scripted Korvane drive at kPath, opened for the test, and a drive object with an ATA
// pass-through route to it.
class VendorDriveFixture : public ::testing::Test {
  protected:
    static constexpr const char* kPath = "\\\\.\\PhysicalDrive0";

    VendorDriveFixture() {
        route.windowsRelease = 13;
        handle = platform::CreateFile(kPath, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                      platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE);
    }
    ~VendorDriveFixture() override { platform::CloseHandle(handle); }

    std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
    ScopedBackend installed{fake};
    VendorDrive drive{*fake, kPath};
    platform::HANDLE handle = platform::INVALID_HANDLE_VALUE;
    DiskDevice device{""};
    ReplyLog reply;
    DriveRoute route;
};

}  // namespace testsupport
