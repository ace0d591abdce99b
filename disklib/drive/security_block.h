// The data block of the ATA security commands that carry a credential (SET PASSWORD, UNLOCK,
// ERASE UNIT, DISABLE PASSWORD): a control word, a 32-byte credential and, for SET PASSWORD,
// the master credential revision code; little-endian words, as the drive reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t kSecurityBlockBytes = 36;
inline constexpr std::size_t kSecurityCredentialOffset = 2;
inline constexpr std::size_t kSecurityCredentialBytes = 32;
inline constexpr std::size_t kSecurityRevisionOffset = 34;

// Bits of the control word.
inline constexpr std::uint16_t kSecurityIdentifierMaster = 0x0001;  // 0: user credential
inline constexpr std::uint16_t kSecurityEraseEnhanced = 0x0002;     // ERASE UNIT only
inline constexpr std::uint16_t kSecurityMaximumLevel = 0x0100;      // SET PASSWORD only

// The rule of every choice in the control word: the bit is set only when the flag of its
// default (user, high, normal) is not 1 and the flag of the bit itself is 1.
std::uint16_t SecurityControlBit(int defaultFlag, int bitFlag, std::uint16_t bit);

// Fills the 36 bytes of `block`: zeros, the control word, then the credential (the first 32
// characters of `credentialText` when its trimmed form is not empty, else the bytes of
// `credentialHex` when that is not blank, else zeros) and the revision code.
void BuildSecurityBlock(std::uint8_t* block, std::uint16_t controlWord,
                        const std::string& credentialText, const std::string& credentialHex,
                        std::uint16_t revisionCode);
