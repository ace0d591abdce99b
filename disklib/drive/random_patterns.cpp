// The drive object's random generator, the test-pattern fills and the 16-bit sector checksum.
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/seed_words.h"

namespace {

// Function-local, as drive objects may be built during static initialisation.
struct SeedSourceSlot {
    std::mutex lock;
    SeedWordSource installed;
};
SeedSourceSlot& SeedSource() {
    static SeedSourceSlot slot;
    return slot;
}

// One process-wide seed source: drive objects created in the same instant (the window's and the
// enumerator's) still get different states.
std::uint32_t DrawSeedWord() {
    static std::mt19937 engine = [] {
        std::random_device device;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::seed_seq seeds{device(), device(), static_cast<std::uint32_t>(now),
                            static_cast<std::uint32_t>(static_cast<std::uint64_t>(now) >> 32)};
        return std::mt19937(seeds);
    }();
    std::uniform_int_distribution<std::uint32_t> range(0, 2147483646u);
    SeedSourceSlot& source = SeedSource();
    std::lock_guard<std::mutex> guard(source.lock);
    if (source.installed) return source.installed();
    return range(engine);
}

}  // namespace

void SetSeedWordSource(SeedWordSource source) {
    SeedSourceSlot& slot = SeedSource();
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.installed = std::move(source);
}

std::uint32_t DiskDevice::XorShift128() {
    std::uint32_t& x = randomState[0];
    std::uint32_t& y = randomState[1];
    std::uint32_t& z = randomState[2];
    std::uint32_t& w = randomState[3];
    const std::uint32_t t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    w = w ^ (w >> 19) ^ t ^ (t >> 8);
    return w;
}

void DiskDevice::Reseed() {
    // An all-zero state would make the generator return 0 for ever.
    do {
        for (std::uint32_t& word : randomState) word = DrawSeedWord();
    } while ((randomState[0] | randomState[1] | randomState[2] | randomState[3]) == 0);
}

bool DiskDevice::FillRandomWordsInto(std::uint8_t* buffer, std::uint32_t length) {
    if (buffer == nullptr) return false;
    Reseed();
    // The generator's steps on local copies of its state: stores into the buffer could alias the
    // member array, which would cost a reload of the state on every word.
    std::uint32_t x = randomState[0], y = randomState[1], z = randomState[2], w = randomState[3];
    // Both bytes of every word are equal, so the pattern reads the same in either byte order.
    for (std::uint32_t i = 0; i < length / 2; ++i) {
        const std::uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        const auto value = static_cast<std::uint8_t>(w);
        buffer[i * 2] = value;
        buffer[i * 2 + 1] = value;
    }
    randomState[0] = x;
    randomState[1] = y;
    randomState[2] = z;
    randomState[3] = w;
    return true;
}

bool DiskDevice::FillRandomSectorInto(std::uint8_t* buffer, std::uint32_t length) {
    if (buffer == nullptr) return false;
    std::uint8_t sector[kSectorBytes];
    FillRandomWordsInto(sector, kSectorBytes);
    for (std::uint32_t i = 0; i < length / kSectorBytes; ++i) {
        std::memcpy(buffer + i * kSectorBytes, sector, kSectorBytes);
    }
    return true;
}

bool DiskDevice::FillRandomWords() {
    return FillRandomWordsInto(writeBuffer, writeLength);
}

bool DiskDevice::FillRandomSector() {
    if (writeBuffer == nullptr) return false;
    FillRandomWordsInto(randomTemplate, kSectorBytes);
    for (std::uint32_t i = 0; i < writeLength / kSectorBytes; ++i) {
        std::memcpy(writeBuffer + i * kSectorBytes, randomTemplate, kSectorBytes);
    }
    return true;
}

std::uint16_t DiskDevice::WordSum(const std::uint8_t* buffer, std::uint32_t length) {
    std::uint16_t sum = 0;
    if (buffer == nullptr) return sum;
    for (std::uint32_t i = 0; i < length / 2; ++i) {
        sum = static_cast<std::uint16_t>(sum + (buffer[i * 2] | (buffer[i * 2 + 1] << 8)));
    }
    return sum;
}

int DiskDevice::AppendChecksum(std::uint8_t* buffer, std::uint32_t length) {
    // A missing buffer is the failure a caught access fault used to report.
    if (buffer == nullptr) return kExceptionOccur;
    const std::uint16_t sum = WordSum(buffer, length);
    buffer[length] = static_cast<std::uint8_t>(sum & 0xFF);
    buffer[length + 1] = static_cast<std::uint8_t>(sum >> 8);
    return kExecutionPass;
}

int DiskDevice::VerifyChecksum(const std::uint8_t* buffer, std::uint32_t length) {
    if (buffer == nullptr) return kExceptionOccur;
    const std::uint16_t sum = WordSum(buffer, length);
    const std::uint16_t stored =
        static_cast<std::uint16_t>(buffer[length] | (buffer[length + 1] << 8));
    return stored == sum ? 1 : 0;
}
