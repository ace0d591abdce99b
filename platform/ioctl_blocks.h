// Control codes and request blocks of the storage I/O controls, in the 32-bit layouts the
// drive code builds and the driver half (ioctl_driver.cpp) decodes. Offsets are bytes from the
// start of a block and multi-byte fields are little-endian. A field that holds a buffer address
// keeps only its low 32 bits: the buffer itself travels beside the block (platform::IoControl) and
// the address is never dereferenced.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// ---------------------------------------------------------------------------------------------
// Control codes

inline constexpr std::uint32_t IOCTL_SCSI_PASS_THROUGH = 0x4D004;
inline constexpr std::uint32_t IOCTL_SCSI_MINIPORT = 0x4D008;
inline constexpr std::uint32_t IOCTL_SCSI_GET_ADDRESS = 0x41018;
inline constexpr std::uint32_t IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x4D014;
inline constexpr std::uint32_t IOCTL_IDE_PASS_THROUGH = 0x4D028;
inline constexpr std::uint32_t IOCTL_ATA_PASS_THROUGH = 0x4D02C;
inline constexpr std::uint32_t IOCTL_ATA_PASS_THROUGH_DIRECT = 0x4D030;
inline constexpr std::uint32_t IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x70000;
inline constexpr std::uint32_t IOCTL_STORAGE_GET_DEVICE_NUMBER = 0x2D1080;
inline constexpr std::uint32_t IOCTL_STORAGE_QUERY_PROPERTY = 0x2D1400;

// Control code of the "CMD_IDE " miniport request.
inline constexpr std::uint32_t CMD_IDE_MINIPORT_CODE = 0x4202C;

// ---------------------------------------------------------------------------------------------
// ATA registers in task-file order: features, count, LBA low, LBA mid, LBA high, device,
// command (status on return), reserved. The previous (48-bit high-order) task file uses the
// first five with the last three zero.

inline constexpr int kTaskFileSize = 8;
enum TaskFileIndex : int {
    kFeatures = 0,  // error on return
    kCount = 1,
    kLbaLow = 2,
    kLbaMid = 3,
    kLbaHigh = 4,
    kDevice = 5,
    kCommand = 6,  // status on return
    kReserved = 7,
};

#pragma pack(push, 1)

struct SCSI_ADDRESS {
    std::uint32_t Length;
    std::uint8_t PortNumber;
    std::uint8_t PathId;
    std::uint8_t TargetId;
    std::uint8_t Lun;
};
static_assert(sizeof(SCSI_ADDRESS) == 8);

// IDE pass-through: 8 registers, the data size, then the returned data (at most 512 bytes).
struct IDEREGS_BLOCK {
    std::uint8_t registers[8];
    std::uint32_t dataBufferSize;
    // followed by dataBufferSize bytes of data
};
inline constexpr std::uint32_t kIdeBlockHeaderSize = 12;
static_assert(sizeof(IDEREGS_BLOCK) == kIdeBlockHeaderSize);

// ATA pass-through flags.
inline constexpr std::uint16_t ATA_FLAGS_DRDY_REQUIRED = 0x01;
inline constexpr std::uint16_t ATA_FLAGS_DATA_IN = 0x02;
inline constexpr std::uint16_t ATA_FLAGS_DATA_OUT = 0x04;
inline constexpr std::uint16_t ATA_FLAGS_48BIT_COMMAND = 0x08;
inline constexpr std::uint16_t ATA_FLAGS_USE_DMA = 0x10;

// ATA pass-through, buffered (40 bytes, then a 4-byte filler and the data at offset 44) and
// direct (40 bytes; dataBuffer holds the low 32 bits of the data buffer's address).
struct ATA_PASS_THROUGH_EX {
    std::uint16_t Length;  // 40
    std::uint16_t AtaFlags;
    std::uint8_t PathId;
    std::uint8_t TargetId;
    std::uint8_t Lun;
    std::uint8_t ReservedAsUchar;
    std::uint32_t DataTransferLength;
    std::uint32_t TimeOutValue;
    std::uint32_t ReservedAsUlong;
    std::uint32_t DataBufferOffset;  // buffered: 44; direct: buffer address (low 32 bits)
    std::uint8_t PreviousTaskFile[8];
    std::uint8_t CurrentTaskFile[8];
};
static_assert(sizeof(ATA_PASS_THROUGH_EX) == 40);
static_assert(offsetof(ATA_PASS_THROUGH_EX, DataBufferOffset) == 20);
static_assert(offsetof(ATA_PASS_THROUGH_EX, PreviousTaskFile) == 24);
static_assert(offsetof(ATA_PASS_THROUGH_EX, CurrentTaskFile) == 32);
inline constexpr std::uint32_t kAtaBufferedDataOffset = 44;

// SCSI pass-through header (44 bytes). Buffered block: header, 4-byte filler, 64-byte sense
// area at 48, data at 112 (16,384 bytes, the block always 16,496 bytes). Direct block: the same
// up to offset 112 with DataBufferOffset holding the buffer address (low 32 bits).
inline constexpr std::uint8_t SCSI_IOCTL_DATA_OUT = 0;
inline constexpr std::uint8_t SCSI_IOCTL_DATA_IN = 1;
inline constexpr std::uint8_t SCSI_IOCTL_DATA_UNSPECIFIED = 2;

struct SCSI_PASS_THROUGH {
    std::uint16_t Length;  // 44
    std::uint8_t ScsiStatus;
    std::uint8_t PathId;
    std::uint8_t TargetId;
    std::uint8_t Lun;
    std::uint8_t CdbLength;
    std::uint8_t SenseInfoLength;
    std::uint8_t DataIn;
    std::uint8_t Padding[3];
    std::uint32_t DataTransferLength;
    std::uint32_t TimeOutValue;
    std::uint32_t DataBufferOffset;  // buffered: 112; direct: buffer address (low 32 bits)
    std::uint32_t SenseInfoOffset;   // 48
    std::uint8_t Cdb[16];
};
static_assert(sizeof(SCSI_PASS_THROUGH) == 44);
static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == 28);

inline constexpr std::uint32_t kScsiSenseOffset = 48;
inline constexpr std::uint32_t kScsiSenseSize = 64;
inline constexpr std::uint32_t kScsiBufferedDataOffset = 112;
inline constexpr std::uint32_t kScsiBufferedDataSize = 16384;
inline constexpr std::uint32_t kScsiBufferedBlockSize = 16496;
inline constexpr std::uint32_t kScsiDirectBlockSize = 112;

// Header of a miniport request (28 bytes).
struct SRB_IO_CONTROL {
    std::uint32_t HeaderLength;  // 28
    char Signature[8];           // "CMD_IDE " or "LSILOGIC"
    std::uint32_t Timeout;
    std::uint32_t ControlCode;
    std::uint32_t ReturnCode;
    std::uint32_t Length;
};
static_assert(sizeof(SRB_IO_CONTROL) == 28);

// "CMD_IDE " miniport request: header, 44-byte command block, data at 72.
struct CMD_IDE_REQUEST {
    SRB_IO_CONTROL header;      // Length = 44 + n
    std::uint16_t blockLength;  // 44
    std::uint16_t flags;        // data-out 1, data-in 2, 48-bit 4
    std::uint8_t pathId;
    std::uint8_t targetId;
    std::uint8_t lun;
    std::uint8_t reserved0;
    std::uint32_t dataLength;
    std::uint32_t dataOffset;     // 44, from the command block
    std::uint8_t current[7];      // features, count, LBA low/mid/high, device, command (status)
    std::uint8_t previousLba[3];  // previous LBA low, mid, high
    std::uint8_t previousFeatures;
    std::uint8_t previousCount;
    std::uint8_t reserved1[16];
};
static_assert(sizeof(CMD_IDE_REQUEST) == 72);
static_assert(offsetof(CMD_IDE_REQUEST, current) == 44);
static_assert(offsetof(CMD_IDE_REQUEST, previousLba) == 51);
inline constexpr std::uint16_t CMD_IDE_FLAG_DATA_OUT = 1;
inline constexpr std::uint16_t CMD_IDE_FLAG_DATA_IN = 2;
inline constexpr std::uint16_t CMD_IDE_FLAG_48BIT = 4;

// "LSILOGIC" miniport request: header, pass-through fields, CDB at 60, sense at 156, data at 188.
struct LSI_MINIPORT_REQUEST {
    SRB_IO_CONTROL header;    // Length = 160 + n
    std::uint8_t constant4;   // 28: 4
    std::uint8_t constant32;  // 29: 32
    std::uint8_t reserved30;
    std::uint8_t scsiStatus;  // 31
    std::uint8_t portNumber;  // 32
    std::uint8_t lun;         // 33
    std::uint8_t cdbLength;   // 34
    std::uint8_t reserved35[9];
    std::uint8_t direction;  // 44: data-in 0x10, data-out 0x08
    std::uint8_t reserved45;
    std::uint16_t timeout;       // 46
    std::uint32_t dataLength;    // 48
    std::uint32_t senseAddress;  // 52: address of offset 156 (low 32 bits)
    std::uint8_t reserved56[4];
    std::uint8_t cdb[16];  // 60
    std::uint8_t reserved76[80];
    std::uint8_t sense[32];  // 156
};
static_assert(sizeof(LSI_MINIPORT_REQUEST) == 188);
static_assert(offsetof(LSI_MINIPORT_REQUEST, scsiStatus) == 31);
static_assert(offsetof(LSI_MINIPORT_REQUEST, direction) == 44);
static_assert(offsetof(LSI_MINIPORT_REQUEST, dataLength) == 48);
static_assert(offsetof(LSI_MINIPORT_REQUEST, cdb) == 60);
static_assert(offsetof(LSI_MINIPORT_REQUEST, sense) == 156);
inline constexpr std::uint8_t LSI_DIRECTION_IN = 0x10;
inline constexpr std::uint8_t LSI_DIRECTION_OUT = 0x08;

#pragma pack(pop)

// Low 32 bits of a buffer address, as a 32-bit block field holds it.
inline std::uint32_t AddressLow32(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// ---- Geometry and device number (output of IOCTL_DISK_GET_DRIVE_GEOMETRY and
//      IOCTL_STORAGE_GET_DEVICE_NUMBER)
#pragma pack(push, 1)

inline constexpr std::uint32_t kFixedMedia = 12;  // MediaType of a fixed disk
inline constexpr std::uint32_t FILE_DEVICE_DISK = 7;

struct DISK_GEOMETRY {
    std::int64_t Cylinders;
    std::uint32_t MediaType;
    std::uint32_t TracksPerCylinder;
    std::uint32_t SectorsPerTrack;
    std::uint32_t BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);
static_assert(offsetof(DISK_GEOMETRY, TracksPerCylinder) == 12);

struct STORAGE_DEVICE_NUMBER {
    std::uint32_t DeviceType;
    std::uint32_t DeviceNumber;
    std::uint32_t PartitionNumber;  // 0 for a whole disk
};
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);

#pragma pack(pop)

// ---- Storage property query (IOCTL_STORAGE_QUERY_PROPERTY). One block travels both ways: the
//      query at its start on the way in, the descriptor in its place on the way out (the caller
//      gives 256 bytes). Every non-zero string offset of the answer points at a zero-terminated
//      text that lies wholly inside the bytes returned.
#pragma pack(push, 1)

inline constexpr std::uint32_t StorageDeviceProperty = 0;
inline constexpr std::uint32_t PropertyStandardQuery = 0;
inline constexpr std::uint32_t PropertyExistsQuery = 1;

struct STORAGE_PROPERTY_QUERY {
    std::uint32_t PropertyId;
    std::uint32_t QueryType;
    std::uint8_t AdditionalParameters[4];
};
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12);

// STORAGE_BUS_TYPE values.
inline constexpr std::uint32_t BusTypeUnknown = 0;
inline constexpr std::uint32_t BusTypeScsi = 1;
inline constexpr std::uint32_t BusTypeAtapi = 2;
inline constexpr std::uint32_t BusTypeAta = 3;
inline constexpr std::uint32_t BusType1394 = 4;
inline constexpr std::uint32_t BusTypeSsa = 5;
inline constexpr std::uint32_t BusTypeFibre = 6;
inline constexpr std::uint32_t BusTypeUsb = 7;
inline constexpr std::uint32_t BusTypeRAID = 8;
inline constexpr std::uint32_t BusTypeiScsi = 9;
inline constexpr std::uint32_t BusTypeSas = 10;
inline constexpr std::uint32_t BusTypeSata = 11;
inline constexpr std::uint32_t BusTypeSd = 12;
inline constexpr std::uint32_t BusTypeMmc = 13;
inline constexpr std::uint32_t BusTypeMax = 14;
inline constexpr std::uint32_t BusTypeMaxReserved = 0x7F;

// The fixed part (40 bytes); the texts follow it, each ended by a zero byte.
struct STORAGE_DEVICE_DESCRIPTOR {
    std::uint32_t Version;  // 40
    std::uint32_t Size;     // the whole descriptor with its texts
    std::uint8_t DeviceType;
    std::uint8_t DeviceTypeModifier;
    std::uint8_t RemovableMedia;
    std::uint8_t CommandQueueing;
    std::uint32_t VendorIdOffset;  // 0: no such text
    std::uint32_t ProductIdOffset;
    std::uint32_t ProductRevisionOffset;
    std::uint32_t SerialNumberOffset;
    std::uint32_t BusType;
    std::uint32_t RawPropertiesLength;
    std::uint8_t RawDeviceProperties[4];
};
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset) == 12);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties) == 36);

#pragma pack(pop)

}  // namespace platform
