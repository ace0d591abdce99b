// The random write test's draws of a command (its random length, its fresh pattern, its start
// position), made one command ahead on a helper thread while the current command is written,
// flushed, read back and compared. The helper takes the drive object's generator in the very order
// the test takes it in line, so the bytes and offsets are those of the same generator sequence;
// where something else draws from the generator during a command, or there is no fresh pattern
// to make, the draws are made in line as they always were.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "disklib/drive/disk_device.h"

struct FillAheadSettings {
    std::uint8_t randomWords = 0;   // random words over the command (wins over randomSector)
    std::uint8_t randomSector = 0;  // one random sector repeated
    bool randomLength = false;      // a length of 1 to lengthModulus - 1 units per command
    std::uint32_t lengthModulus = 0;
    std::uint32_t lengthUnit = 0;       // bytes of one length unit
    std::uint32_t fixedLength = 0;      // without random lengths
    std::uint32_t blockCount = 0;       // start positions of the address draw; 0 draws in line
    bool generatorInTransfers = false;  // the write path draws too (the ATA path's sector fill)
};

class FillAhead {
  public:
    FillAhead(DiskDevice& device, const FillAheadSettings& settings);
    // Stops and joins the helper; the generator is left where the draws taken so far leave it.
    ~FillAhead();
    FillAhead(const FillAhead&) = delete;
    FillAhead& operator=(const FillAhead&) = delete;

    // The three draws of one command, in this order; NextLengthUnits only with random lengths.
    // The units of the random length (0 stays 0: the caller makes it 1).
    std::uint32_t NextLengthUnits();
    // The command's fresh pattern in the write buffer over its writeLength bytes, as
    // FillWriteBuffer leaves it.
    void Fill();
    // The start position, below blockCount.
    std::uint32_t NextAddress();

    // Whether these settings make the draws ahead.
    static bool Ahead(const FillAheadSettings& settings);
    // Helper threads started in this process so far.
    static std::uint64_t HelpersStarted();

  private:
    struct Made {
        std::uint32_t units = 0;
        std::uint32_t fillLength = 0;
        std::uint32_t address = 0;
        std::uint32_t afterLength[4] = {};  // the generator after each draw
        std::uint32_t afterFill[4] = {};
        std::uint32_t afterAddress[4] = {};
        std::uint8_t sector[kSectorBytes] = {};  // the repeated sector of a sector fill
    };

    void Make(Made& made, std::uint8_t* buffer);
    void Helper();
    // Waits for the command the helper makes, starting the helper for the first one; false
    // when the draws are made in line.
    bool Prepared();
    void StopHelper();

    DiskDevice& device;
    const FillAheadSettings settings;

    bool ahead;
    // Where the draws taken so far left the generator, and the current command's address draw.
    std::uint32_t taken[4] = {};
    std::uint32_t address = 0;
    std::uint32_t afterAddress[4] = {};

    // Shared with the helper under `lock`.
    std::mutex lock;
    std::condition_variable changed;
    bool wanted = false;  // the spare buffer is free: make the next command in it
    bool ready = false;   // `made` and the spare buffer hold the next command
    bool stopping = false;
    std::exception_ptr failure;  // what stopped the helper, for the test's thread to raise
    Made made;
    std::uint8_t* spare = nullptr;
    std::uint32_t spareCapacity = 0;
    std::thread helper;
};
