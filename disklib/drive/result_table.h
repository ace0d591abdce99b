// The result table: every drive operation returns an index into it; 1 means success.
#pragma once

#include <cstdint>

// A row holds its texts in the struct itself, so the table needs no allocation and no pointers to
// fix up. The sizes add up to 4 + 256 + 8 = 268 bytes without padding; as C strings, the texts can
// be at most 255 and 7 characters long.
struct _RESULT_CODE {
    std::int32_t index;
    char message[256];
    char code[8];
};

// Valid indexes run from 0 to 206. A definition with more than 207 rows does not compile, while
// one with fewer compiles and leaves zeroed rows at the end.
inline constexpr int kResultCodeCount = 207;
extern const _RESULT_CODE ResultCodeTable[kResultCodeCount];

// The rows the drive layer returns by name.
enum ResultIndex : std::uint8_t {
    // Each value is a row position, so a name can only be renumbered together with its row.
    // Failure is 0 but other failures are nonzero, so compare with kExecutionPass instead of
    // testing for zero.
    kExecutionFail = 0,
    kExecutionPass = 1,
    kUserCancel = 2,
    kCommandSyntaxError = 4,
    kOpenDeviceFailed = 10,
    kGetDiskGeometryFailed = 11,
    kReadFileCommandFailed = 12,
    kWriteFileCommandFailed = 13,
    kDataCompareError = 14,
    kAllocateReadBufferFailed = 15,
    kAllocateWriteBufferFailed = 16,
    kDriveSeekFailed = 17,
    kIdePassThroughCommandFailed = 29,
    kIdeDeviceIoControlFailed = 30,
    kIdeAtaCommandFailed = 31,
    kIdeDataMissing = 32,
    kIdeNoSupportDataOut = 33,
    kAtaDeviceIoControlFailed = 34,
    kAtaAtaCommandFailed = 35,
    kAtaDataMissing = 36,
    kAtaDeviceIoControlTimeout = 38,
    kAtaDirectDeviceIoControlFailed = 39,
    kAtaDirectAtaCommandFailed = 40,
    kAtaDirectDataMissing = 41,
    kAtaDirectDeviceIoControlTimeout = 43,
    kChecksumError = 67,
    kSaveBufferDataOpenFileFailed = 70,
    kSaveWriteBufferFailed = 71,
    kSaveReadBufferFailed = 72,
    kLbaError = 73,
    kAccessHistoryIsEmpty = 97,
    kMiniportDeviceIoControlFailed = 98,
    kMiniportAtaCommandFailed = 99,
    kMiniportDataMissing = 100,
    kMiniportDeviceIoControlTimeout = 102,
    kAllocateBufferFailed = 105,
    kExceptionOccur = 119,
    kTimeStampError = 121,
    kNoPrimaryOrLogicalDrive = 132,
    kDiskSizeIsNotEnough = 133,
    kAllocateTempBufferFailed = 137,
    kScsiDeviceIoControlFailed = 153,
    kScsiDataMissing = 155,
    kScsiDeviceIoControlTimeout = 157,
    kScsiStatusError = 158,
    kScsiPassThroughCommandFailed = 162,
    kScsiDirectDeviceIoControlFailed = 165,
    kScsiDirectDataMissing = 167,
    kScsiDirectDeviceIoControlTimeout = 169,
    kScsiDirectStatusError = 170,
    kGetHardwareModelFailed = 178,
};
