// The task-file lines the transports write into the reply log around each command.
#include <cstdio>
#include <string>

#include "disklib/drive/disk_device.h"

namespace {

constexpr std::uint8_t kNoRegisters[8] = {};

struct Labels {
    const char* prefix;  // "Out :" for the registers sent, " In :" for those returned
    const char* first;   // command or status
    const char* second;  // features or error
};

Labels LabelsFor(bool returned) {
    return returned ? Labels{" In :", "STS", "ERR"} : Labels{"Out :", "CMD", " FR"};
}

// One register line; `device` is passed apart because the previous task file has none of its own.
std::string RegisterLine(const Labels& labels, const std::uint8_t* registers, std::uint8_t device) {
    using namespace platform;
    char line[128];
    std::snprintf(line, sizeof line,
                  "%s=0x%02x, %s=0x%02x, SC=0x%02x, SN=0x%02x, CL=0x%02x, CH=0x%02x, DEV=0x%02x",
                  labels.first, registers[kCommand], labels.second, registers[kFeatures],
                  registers[kCount], registers[kLbaLow], registers[kLbaMid], registers[kLbaHigh],
                  device);
    return line;
}

const std::uint8_t* OrZeros(const std::uint8_t* registers) {
    return registers ? registers : kNoRegisters;
}

}  // namespace

void DiskDevice::DumpTaskFile(const std::uint8_t* previous, const std::uint8_t* current, bool lba48,
                              ReplyLog& reply, bool returned) {
    const Labels labels = LabelsFor(returned);
    current = OrZeros(current);
    previous = OrZeros(previous);
    const std::uint8_t device = current[platform::kDevice];
    if (!lba48) {
        AppendReply(reply, std::string(labels.prefix) + " " + RegisterLine(labels, current, device),
                    kColourNormal);
        return;
    }
    AppendReply(reply, labels.prefix, kColourNormal);
    AppendReply(reply, "   Previous : " + RegisterLine(labels, previous, device), kColourNormal);
    AppendReply(reply, "    Current : " + RegisterLine(labels, current, device), kColourNormal);
}

void DiskDevice::DumpIdeRegisters(const std::uint8_t* registers, bool returned, ReplyLog& reply) {
    const Labels labels = LabelsFor(returned);
    registers = OrZeros(registers);
    AppendReply(reply,
                std::string(labels.prefix) + " " +
                    RegisterLine(labels, registers, registers[platform::kDevice]),
                kColourNormal);
}
