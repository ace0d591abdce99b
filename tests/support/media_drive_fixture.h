// A media test's drive on a simulated machine: the machine loaded from a JSON text with its clock
// at 2024-07-03 14:05:09, disk 0 opened raw and uncached, its records cleared, dumps going to the
// test's temporary folder; what reached the drive, and the sectors a write test would leave.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/media_tests/sector_stamp.h"
#include "disklib/program_folders.h"
#include "platform/platform.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/media_run.h"
#include "tests/support/sim_fixture.h"

namespace testsupport {

class MediaDriveFixture : public SimMachineFixture {
  protected:
    // Loads `machineJson` and opens its disk 0; call from the test's SetUp.
    void SetUpDrive(const char* machineJson) {
        ASSERT_NE(UseMachineText(machineJson), nullptr);
        Machine().Disk(0)->SetRecordLimit(100000);
        platform::SYSTEMTIME start;
        start.wYear = 2024;
        start.wMonth = 7;
        start.wDay = 3;
        start.wHour = 14;
        start.wMinute = 5;
        start.wSecond = 9;
        Machine().SetLocalTime(start);
        disk = platform::CreateFile("\\\\.\\PhysicalDrive0",
                                    platform::GENERIC_READ | platform::GENERIC_WRITE,
                                    platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                                    platform::OPEN_EXISTING, platform::FILE_FLAG_NO_BUFFERING);
        ASSERT_NE(disk, platform::INVALID_HANDLE_VALUE);
        Machine().ClearRecords(0);
        SetProgramFolderOverride(Temp().Path());
    }
    void TearDown() override {
        SetProgramFolderOverride("");
        platform::CloseHandle(disk);
        SimMachineFixture::TearDown();
    }

    // The file reads that reached the drive, in order.
    std::vector<platform::sim::MediaTransferRecord> Reads() const {
        std::vector<platform::sim::MediaTransferRecord> reads;
        for (const platform::sim::ControlRecord& record : Machine().Records(0))
            if (record.media && !record.media->write) reads.push_back(*record.media);
        return reads;
    }

    // A data error of the drive on every command that touches `lba`, the first `times` ones
    // when given.
    void AddDataError(std::uint64_t lba, std::optional<std::uint32_t> times = std::nullopt) {
        auto fault = platform::sim::MakeFault(platform::sim::FaultType::AtaError);
        fault.ataErrorRegister = 0x40;
        fault.firstLba = lba;
        fault.times = times;
        Machine().AddFault(0, fault);
    }

    void WriteImage(std::uint64_t lba, const std::vector<std::uint8_t>& bytes) {
        ASSERT_TRUE(Machine().Disk(0)->Image().Write(lba * 512, bytes.data(), bytes.size()));
    }
    std::vector<std::uint8_t> Image(std::uint64_t lba, std::uint32_t length) const {
        std::vector<std::uint8_t> bytes(length);
        EXPECT_TRUE(Machine().Disk(0)->Image().Read(lba * 512, bytes.data(), length));
        return bytes;
    }

    // `sectors` stamped sectors from `lba` on, as a write test leaves them.
    std::vector<std::uint8_t> Stamped(std::uint64_t lba, std::uint32_t sectors,
                                      const std::string& stamp) {
        std::vector<std::uint8_t> bytes(sectors * 512, 0x3C);
        StampFields fields;
        fields.stampLba = fields.stampTime = fields.checksum = true;
        StampSectors(device, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 512, lba,
                     stamp, fields);
        return bytes;
    }

    // The names of the buffer dumps written, sorted.
    std::vector<std::string> Dumps() const {
        std::vector<std::string> names;
        const std::string folder = DumpFolder();
        if (!std::filesystem::exists(folder)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    platform::HANDLE disk = platform::INVALID_HANDLE_VALUE;
    DiskDevice device{""};
    MediaRun run;
};

}  // namespace testsupport
