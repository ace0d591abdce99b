/*
 * Marks a file with a sector built from a fixed heading and a random proof, and later tells by
 * that sector whether the file ends in it. Writing and checking build the sector by the same
 * function, so both must agree on its layout. Writing and clearing share one path that syncs
 * before it reports success.
 */
#include "platform/own_files/test_file_proof.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/host_file.h"

namespace platform {

namespace {

constexpr std::string_view kProofHeading = "Tarvolin test file\n";

using ProofSectorBytes = std::array<std::uint8_t, kTestFileProofBytes>;

ProofSectorBytes SectorOf(const TestFileProof& proof) {
    ProofSectorBytes sector{};
    std::memcpy(sector.data(), kProofHeading.data(), kProofHeading.size());
    // The proof starts right after the heading's 19 bytes and the rest stays zero; the two
    // together must fit in the sector.
    std::copy(proof.begin(), proof.end(), sector.begin() + kProofHeading.size());
    return sector;
}

}  // namespace

TestFileProof FreshTestFileProof() {
    TestFileProof proof{};
    std::size_t filled = 0;
    while (filled < proof.size()) {
        // getrandom may give fewer bytes than asked or be interrupted, so the loop goes on until
        // the proof is full.
        const ssize_t n = ::getrandom(proof.data() + filled, proof.size() - filled, 0);
        if (n > 0) filled += static_cast<std::size_t>(n);
    }
    return proof;
}

namespace {

// Writes `length` bytes of `data` at `offset`, through the cache whatever the descriptor's flags
// (the cache takes what an uncached descriptor would refuse), and syncs them.
int WriteCached(int fd, std::uint64_t offset, const std::uint8_t* data, std::uint32_t length) {
    const int flags = ::fcntl(fd, F_GETFL);
    const bool uncached = flags >= 0 && (flags & O_DIRECT) != 0;
    // Direct writes may need an aligned buffer, which the callers' stack arrays don't promise.
    // Descriptors duplicated from this one share the flag.
    if (uncached) ::fcntl(fd, F_SETFL, flags & ~O_DIRECT);
    std::uint32_t transferred = 0;
    int failure = WriteFully(fd, offset, data, length, transferred);
    if (failure == 0 && ::fdatasync(fd) != 0) failure = errno;
    if (uncached) ::fcntl(fd, F_SETFL, flags);
    return failure;
}

}  // namespace

int WriteTestFileProof(int fd, std::uint64_t offset, const TestFileProof& proof) {
    const ProofSectorBytes sector = SectorOf(proof);
    return WriteCached(fd, offset, sector.data(), kTestFileProofBytes);
}

int ClearTestFileProof(int fd, std::uint64_t offset, std::uint64_t bytes) {
    const ProofSectorBytes zeros{};
    // The smaller value is taken before the cast: 4294967296 cast first would become 0.
    return WriteCached(fd, offset, zeros.data(),
                       static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, zeros.size())));
}

bool EndsInTestFileProof(int fd, std::uint64_t fileBytes, const TestFileProof& proof) {
    // Without this the unsigned subtraction below would wrap round for a shorter file.
    if (fileBytes < kTestFileProofBytes) return false;
    ProofSectorBytes found{};
    std::uint32_t transferred = 0;
    return ReadFully(fd, fileBytes - kTestFileProofBytes, found.data(), kTestFileProofBytes,
                     transferred) == 0 &&
           transferred == kTestFileProofBytes && found == SectorOf(proof);
}

}  // namespace platform
