// The last sector of every test file the program makes: a text that names it and a random value
// that only the program's record of the file keeps. A file system that tells no birth time and no
// lasting inode number (FAT32, exFAT, NTFS through FUSE) gives a user's file made at the name of a
// leftover the same name, volume and perhaps size; only this sector tells them apart. The media
// tests never reach it: to them the file ends where the sector starts.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kTestFileProofBytes = 512;

using TestFileProof = std::array<std::uint8_t, 16>;

// A value no other file holds: from the system's random source.
TestFileProof FreshTestFileProof();

// Writes the proof sector at `offset` of the open file, through the system's cache whatever the
// descriptor's flags, and syncs it; 0 or the errno of the failure.
int WriteTestFileProof(int fd, std::uint64_t offset, const TestFileProof& proof);

// Overwrites `bytes` bytes at `offset` (where the proof sector stood before the file grew) with
// zeros, through the system's cache, and syncs them; 0 or the errno of the failure.
int ClearTestFileProof(int fd, std::uint64_t offset, std::uint64_t bytes);

// Whether the open file of `fileBytes` bytes ends in the proof sector of `proof`.
bool EndsInTestFileProof(int fd, std::uint64_t fileBytes, const TestFileProof& proof);

}  // namespace platform
