/*
 * Derives a command's LBA and its display texts from plain byte figures.
 */
#include "disklib/media_tests/media_command.h"

#include "disklib/media_tests/test_run.h"

MediaCommand MediaCommand::At(std::int64_t offset, std::uint32_t length,
                              std::uint32_t sectorBytes) {
    MediaCommand command;
    command.offset = offset;
    command.length = length;
    // Integer division drops a part sector: offset 1536 on 512-byte sectors gives LBA 3, and so
    // would 1600.
    command.firstLba = static_cast<std::uint64_t>(offset / static_cast<std::int64_t>(sectorBytes));
    command.lbaText = LbaText(static_cast<std::int64_t>(command.firstLba));
    return command;
}

std::string MediaCommand::SectorsText(std::uint32_t sectorBytes) const {
    return Formatted("%llX", static_cast<unsigned long long>(length / sectorBytes));
}
