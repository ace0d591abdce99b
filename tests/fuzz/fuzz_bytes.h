// Reading a fuzz input as a record: fields from the front, little-endian, missing bytes as zero,
// so that hand-made seeds are easy to lay out (tests/fuzz/make_seeds.py).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzzbytes {

class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t U8() { return offset_ < size_ ? data_[offset_++] : 0; }
    std::uint16_t U16() {
        const std::uint16_t low = U8();
        return static_cast<std::uint16_t>(low | U8() << 8);
    }
    std::uint32_t U32() {
        const std::uint32_t low = U16();
        return low | static_cast<std::uint32_t>(U16()) << 16;
    }
    void Bytes(std::uint8_t* out, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) out[i] = U8();
    }
    std::vector<std::uint8_t> Take(std::size_t count) {
        std::vector<std::uint8_t> out(count);
        Bytes(out.data(), count);
        return out;
    }
    std::vector<std::uint8_t> Rest() {
        std::vector<std::uint8_t> out(data_ + offset_, data_ + size_);
        offset_ = size_;
        return out;
    }
    std::size_t Left() const { return size_ - offset_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

// A broken promise of the code under test: report it and stop, so that libFuzzer keeps the input.
[[noreturn]] inline void Broken(const char* what) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

}  // namespace fuzzbytes
