// The EEPROM read: the hardware-model query makes sure the drive is of a known platform, then
// two READ BUFFER commands marked with the EEPROM access signature fetch the 512-byte image.
// ParseEepromTable takes the world wide name, serial number and PCBA number out of it.
#include <exception>
#include <string>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/open_query_close.h"
#include "disklib/drive/vendor_text.h"

namespace {

constexpr std::uint8_t kReadBuffer = 0xE4;
constexpr std::uint32_t kImageBytes = 512;
constexpr double kAfterModelQueryMilliseconds = 200;
constexpr double kBetweenReadsMilliseconds = 10;
// Four failed READ BUFFER commands in all, whichever of the two fails.
constexpr int kMaximumRetries = 3;

AtaArgs ReadBufferArgs(const DriveRoute& route, std::uint8_t features, std::uint8_t count) {
    AtaArgs args = AtaArgs::On(route);
    args.bufferedFlag = 0;
    // The EEPROM takes its time: the dispatcher's own limit applies, not the route's.
    args.timeoutSeconds = 0;
    args.command = kReadBuffer;
    args.features = features;
    args.count = count;
    args.lbaLow = korvane::kEepromSignature[0];
    args.lbaMid = korvane::kEepromSignature[1];
    args.lbaHigh = korvane::kEepromSignature[2];
    args.device = 0;
    args.dataInLength = static_cast<int>(kImageBytes);
    return args;
}

// Appends a red line that is also kept as the device's last error text.
void AppendErrorLine(DiskDevice& device, ReplyLog& reply, std::string text) {
    device.lastErrorText = text;
    AppendReply(reply, std::move(text), kColourError);
}

// The pair of lines for an exception caught in `section`.
void AppendExceptionLines(DiskDevice& device, ReplyLog& reply, const std::string& section,
                          const std::exception* error) {
    if (error != nullptr)
        AppendErrorLine(device, reply,
                        section + " VCL Exception Error : " +
                            vendortext::ExceptionClassName(*error) + " - " + error->what());
    AppendErrorLine(device, reply,
                    section + " Exception Error : " + DiskDevice::GetLastErrorText());
}

void AppendRetryLines(DiskDevice& device, ReplyLog& reply, int failures) {
    // A text only: there is no other driver to switch to.
    for (std::string text :
         {std::string("Switch To NTPort Driver ..."), "Retry Count :" + std::to_string(failures)}) {
        device.lastErrorText = text;
        AppendReply(reply, std::move(text), kColourNormal);
    }
}

// Steps 4 to 9 of the read: both READ BUFFER commands, the first sent again before every retry.
std::uint8_t ReadImage(DiskDevice& device, HANDLE handle, ReplyLog& reply, std::uint8_t feature,
                       std::uint8_t count, const DriveRoute& route) {
    HiTimer waitTimer;
    int failures = 0;
    for (;;) {
        reply.clear();
        std::uint8_t result =
            device.ATA(handle, reply, ReadBufferArgs(route, korvane::kEepromFirstFeatures, 0));
        if (result == kExecutionPass) {
            waitTimer.WaitMilliseconds(kBetweenReadsMilliseconds);
            reply.clear();
            result = device.ATA(handle, reply, ReadBufferArgs(route, feature, count));
            if (result == kExecutionPass) {
                reply.clear();
                return kExecutionPass;
            }
        }
        if (++failures > kMaximumRetries) return result;
        AppendRetryLines(device, reply, failures);
    }
}

// A text field of the image: blanks and 0xFF bytes are zeroed in place, so the text ends at the
// first of them.
std::string EepromText(std::uint8_t* field) {
    for (int i = 0; i < korvane::kEepromTextBytes; ++i)
        if (field[i] == 0x00 || field[i] == 0x20 || field[i] == 0xFF) field[i] = 0;
    return vendortext::Trimmed(vendortext::CellText(field, korvane::kEepromTextBytes));
}

}  // namespace

std::uint8_t DiskDevice::ReadEEPROM(const std::string& path, ReplyLog& reply, std::uint8_t feature,
                                    std::uint8_t count, CriticalSection* lock,
                                    const DriveRoute& route) {
    // The system text begins with "Error Code : ", which completes the open's label.
    const OpenQueryTexts texts{"DiskDevice-ReadEEPROM(CreateFile) ",
                               "DiskDevice-ReadEEPROM(ReadEEPROM) Exception Error : "};
    return OpenQueryClose(*this, path, reply, kQueryOpenWaitSeconds, texts, [&](HANDLE opened) {
        return ReadEEPROM(opened, reply, feature, count, lock, route);
    });
}

std::uint8_t DiskDevice::ReadEEPROM(HANDLE deviceHandle, ReplyLog& reply, std::uint8_t feature,
                                    std::uint8_t count, CriticalSection* /*lock*/,
                                    const DriveRoute& route) {
    std::uint8_t model = kGetHardwareModelFailed;
    try {
        model = GetHardwareModel(deviceHandle, reply, route);
    } catch (const std::exception& error) {
        AppendExceptionLines(*this, reply, "DiskDevice-ReadEEPROM(GetHardwareModel)", &error);
        return kExceptionOccur;
    } catch (...) {
        AppendExceptionLines(*this, reply, "DiskDevice-ReadEEPROM(GetHardwareModel)", nullptr);
        return kExceptionOccur;
    }
    HiTimer waitTimer;
    waitTimer.WaitMilliseconds(kAfterModelQueryMilliseconds);
    if (model != 2 && model != 3) return kGetHardwareModelFailed;

    try {
        return ReadImage(*this, deviceHandle, reply, feature, count, route);
    } catch (const std::exception& error) {
        AppendExceptionLines(*this, reply, "DiskDevice-ReadEEPROM", &error);
    } catch (...) {
        AppendExceptionLines(*this, reply, "DiskDevice-ReadEEPROM", nullptr);
    }
    return kExceptionOccur;
}

std::uint8_t DiskDevice::ParseEepromTable(int platformCode, std::uint8_t* image,
                                          _M2S_EEPROM_TABLE& table) {
    try {
        // Every known platform keeps the three fields at the same place of its image.
        if (platformCode != 22 && platformCode != 23 && platformCode != 31) return kExecutionPass;
        if (image == nullptr) return kExecutionFail;
        table.driveSerialNumber = EepromText(image + korvane::kEepromSerialOffset);
        table.pcbaNumber = EepromText(image + korvane::kEepromPcbaOffset);
        table.worldWideName = vendortext::HexUpper(image + korvane::kEepromWwnOffset, 8);
        return kExecutionPass;
    } catch (...) {
        return kExecutionFail;
    }
}
