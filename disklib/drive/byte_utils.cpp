// Byte utilities of the identification strings and the media tests' sector stamps.
#include <algorithm>
#include <utility>

#include "disklib/drive/disk_device.h"

void SwapBytePairs(std::string& text, int length) {
    // Never past the text, whatever length the caller names.
    const int usable = std::min(length, static_cast<int>(text.size()));
    for (int i = 0; i + 1 < usable; i += 2) std::swap(text[i], text[i + 1]);
}

void ReverseBytes(std::uint8_t* buffer, int length) {
    if (buffer == nullptr || length <= 1) return;
    std::reverse(buffer, buffer + length);
}

int IsAnyNonZero(const std::uint8_t* buffer, int length) {
    if (buffer == nullptr) return 0;
    for (int i = 0; i < length; ++i) {
        if (buffer[i] != 0) return 1;
    }
    return 0;
}
