// The security commands' data block and the hex-text reader it uses.
#include "disklib/drive/security_block.h"

#include <algorithm>
#include <cstring>

#include "disklib/drive/disk_device.h"

namespace {

// Builds the block sent with the drive's password commands and turns typed hex into bytes.
// BuildSecurityBlock zeroes the buffer first and writes each field over the zeros, so a short or
// absent credential ends in zero padding. Typed text wins: HexTextToBytes runs only when the text
// is blank, which here means empty or made up of spaces and control characters.
bool IsBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::uint16_t SecurityControlBit(int defaultFlag, int bitFlag, std::uint16_t bit) {
    // The default flag wins when both are 1: (1, 1) gives 0, (0, 1) gives the bit.
    return defaultFlag != 1 && bitFlag == 1 ? bit : 0;
}

void BuildSecurityBlock(std::uint8_t* block, std::uint16_t controlWord,
                        const std::string& credentialText, const std::string& credentialHex,
                        std::uint16_t revisionCode) {
    std::memset(block, 0, kSecurityBlockBytes);
    block[0] = static_cast<std::uint8_t>(controlWord & 0xFF);
    block[1] = static_cast<std::uint8_t>(controlWord >> 8);
    std::uint8_t* credential = block + kSecurityCredentialOffset;
    if (!IsBlank(credentialText)) {
        // The text goes as typed, blanks included; only a blank text counts as none.
        std::memcpy(credential, credentialText.data(),
                    std::min(credentialText.size(), kSecurityCredentialBytes));
    } else if (!IsBlank(credentialHex)) {
        DiskDevice::HexTextToBytes(credentialHex, credential,
                                   static_cast<int>(kSecurityCredentialBytes));
    }
    block[kSecurityRevisionOffset] = static_cast<std::uint8_t>(revisionCode & 0xFF);
    block[kSecurityRevisionOffset + 1] = static_cast<std::uint8_t>(revisionCode >> 8);
}

void DiskDevice::HexTextToBytes(const std::string& hexText, std::uint8_t* bytes, int maximumCount) {
    if (bytes == nullptr) return;
    std::string digits;
    digits.reserve(hexText.size() + 1);
    for (char c : hexText)
        if (c != ' ') digits += c;
    // An odd digit count is filled at the end, so "A1 B" becomes "A1B0" and gives A1 B0, not 0A
    // 1B.
    if (digits.size() % 2 != 0) digits += '0';
    // A negative limit counts as 0. Bytes after the last pair are left untouched, so the caller's
    // zeros remain there.
    const int pairs = std::min(static_cast<int>(digits.size() / 2), std::max(maximumCount, 0));
    for (int j = 0; j < pairs; ++j) {
        const int high = HexDigit(digits[2 * j]);
        const int low = HexDigit(digits[2 * j + 1]);
        // A pair that is not a hexadecimal number gives 0.
        bytes[j] = high < 0 || low < 0 ? 0 : static_cast<std::uint8_t>(high << 4 | low);
    }
}
