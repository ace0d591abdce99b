// The drive object: every drive command of the system passes through it. One object serves any
// number of drives one after the other; each operation is given the drive (a device path or an
// open handle) and its route. What it keeps between operations is working state: buffers, the
// registers of the last command, the random generator, the texts of the last identification and
// the stop request of the media tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "disklib/discovery/hard_drive.h"
#include "disklib/drive/critical_section.h"
#include "disklib/drive/drive_route.h"
#include "disklib/drive/hi_timer.h"
#include "disklib/drive/identify_record.h"
#include "disklib/drive/message_reply.h"
#include "disklib/drive/result_table.h"
#include "disklib/drive/smart_attributes.h"
#include "disklib/drive/test_file_refusal.h"
#include "disklib/drive/vendor_records.h"
#include "platform/ioctl_blocks.h"
#include "platform/platform.h"

using platform::HANDLE;
using platform::INVALID_HANDLE_VALUE;

// The values DiskDevice::ATA takes after the handle and the reply log, in their order.
struct AtaArgs {
    int accessMode = 2;  // direct-port path only
    int skipChecks = 0;  // skips the direction and length checks of data commands
    int raidFlag = 0;
    int force28 = 0;
    int bridgeFlag = 0;
    int force48 = 0;           // tested before force28
    int fillRandomSector = 0;  // data-out: one random sector repeated
    int windowsRelease = 0;
    int directPortOption = 0;  // direct-port path only
    const platform::SCSI_ADDRESS* scsiAddress = nullptr;
    int directPortFlag = 0;
    int scsiFlag = 0;
    int bufferedFlag = 0;
    int timeoutSeconds = 0;   // below 1 means 60
    int directPortValue = 0;  // direct-port path only
    int fillRandomWords = 0;  // data-out: random words; wins over fillRandomSector
    int dataOutLength = 0;    // bytes to send from writeBuffer
    int dataInLength = 0;     // bytes to receive into dataInBuffer
    int device = 0;
    int lbaHigh = 0;   // 28-bit: LBA high register; 48-bit: LBA bits 32-47
    int lbaMid = 0;    // 28-bit: LBA mid register;  48-bit: LBA bits 16-31
    int lbaLow = 0;    // 28-bit: LBA low register;  48-bit: LBA bits 0-15
    int count = 0;     // low byte current, high byte previous
    int features = 0;  // low byte current, high byte previous
    int command = 0;
    std::uint8_t isMaster = 0;
    int controlPort = 0;
    int commandPort = 0;
    std::uint8_t* taskFileOut = nullptr;
    std::uint8_t* previousTaskFileOut = nullptr;

    // The route values of a drive, everything else at its default.
    static AtaArgs On(const DriveRoute& route);
};

enum class TransferDirection { None, In, Out };

// Sector size every command of the system works in.
inline constexpr std::uint32_t kSectorBytes = 512;

// IDENTIFY DEVICE and the one sector of data it returns.
inline constexpr std::uint8_t kIdentifyDevice = 0xEC;
inline constexpr std::uint32_t kIdentifyBytes = 512;

// The system name of whole disk N is this prefix and N.
inline constexpr const char* kPhysicalDrivePrefix = "\\\\.\\PhysicalDrive";

// A transfer of one page fits the queue of every device: no system limits a queue below it. Only
// larger ones ask for the device's limit.
inline constexpr std::uint32_t kTransferEveryQueueTakes = 4096;

class DiskDevice {
  public:
    explicit DiskDevice(std::string devicePath);
    ~DiskDevice();
    DiskDevice(const DiskDevice&) = delete;
    DiskDevice& operator=(const DiskDevice&) = delete;

    // ---- Buffers
    bool AllocateReadBuffer(std::uint32_t size);
    bool ResizeReadBuffer(std::uint32_t size, bool clear);
    bool AllocateWriteBuffer(std::uint32_t size);
    bool AllocateAccessBuffer(std::uint32_t size, int index);
    bool AllocateCommandBuffer(std::uint32_t size);
    std::uint8_t* GetReadBuffer() const { return dataInBuffer; }

    // ---- Random generator, fills and the sector checksum
    std::uint32_t XorShift128();
    void Reseed();
    bool FillRandomWordsInto(std::uint8_t* buffer, std::uint32_t length);
    bool FillRandomSectorInto(std::uint8_t* buffer, std::uint32_t length);
    bool FillRandomWords();
    bool FillRandomSector();
    static std::uint16_t WordSum(const std::uint8_t* buffer, std::uint32_t length);
    int AppendChecksum(std::uint8_t* buffer, std::uint32_t length);
    int VerifyChecksum(const std::uint8_t* buffer, std::uint32_t length);

    // ---- Progress updaters of the media tests
    void UpdateLba();
    void UpdateProgress();
    void UpdateLoop();

    // ---- Reply log helpers
    static std::string GetLastErrorText();
    static void AppendLines(ReplyLog& reply, std::vector<std::string>& lines, int colour);

    // ---- Command dispatcher and chunked DMA transfers
    std::uint8_t ATA(HANDLE handle, ReplyLog& reply, const AtaArgs& args);
    // The most data one command on `handle` may carry, in bytes (0: no limit below the
    // commands' own), asked of the platform once per handle.
    std::uint32_t MaximumTransferLength(HANDLE handle);
    void DumpTaskFile(const std::uint8_t* previous, const std::uint8_t* current, bool lba48,
                      ReplyLog& reply, bool returned);
    void DumpIdeRegisters(const std::uint8_t* registers, bool returned, ReplyLog& reply);
    void BuildDmaTaskFile(int sectorCount, bool lba48, bool fua, bool read,
                          std::int64_t byteOffset);
    std::uint8_t ReadFileATA(HANDLE handle, ReplyLog& reply,
                             const platform::SCSI_ADDRESS* scsiAddress, int scsiFlag,
                             int postChunkStep, int timeoutSeconds, std::uint8_t lba48,
                             std::uint8_t bufferedFlag, std::uint32_t byteCount,
                             std::int64_t byteOffset, std::uint8_t* buffer, std::uint8_t isMaster,
                             int controlPort, int commandPort, std::uint8_t* taskFileOut,
                             std::uint8_t* previousTaskFileOut);
    std::uint8_t WriteFileATA(HANDLE handle, ReplyLog& reply, int fillRandomSector,
                              const platform::SCSI_ADDRESS* scsiAddress, int scsiFlag,
                              std::uint8_t fua, int postChunkStep, int timeoutSeconds,
                              std::uint8_t lba48, std::uint8_t bufferedFlag,
                              std::uint32_t byteCount, std::int64_t byteOffset,
                              std::uint8_t* buffer, std::uint8_t isMaster, int controlPort,
                              int commandPort, std::uint8_t* taskFileOut,
                              std::uint8_t* previousTaskFileOut);

    // ---- Identification
    HANDLE OpenDevice(const std::string& path, ReplyLog& reply, double waitSeconds,
                      std::uint8_t& result);
    std::uint8_t Identify(const std::string& devicePath, ReplyLog& reply, _IDENTIFY* out,
                          int force48, int fillRandomSector, const DriveRoute& route);
    std::uint8_t Identify(HANDLE handle, ReplyLog& reply, _IDENTIFY* out, int force48,
                          int fillRandomSector, const DriveRoute& route);
    std::uint8_t IdentifyTable(ReplyLog& reply, _IDENTIFY* out);
    std::uint8_t IdentifyChecksum(ReplyLog& reply, const std::uint8_t* block, std::uint32_t length);
    std::string GetModelNumber() const { return modelText; }
    std::string GetFirmwareRevision() const { return firmwareText; }
    std::string GetModelPrefix() const { return modelPrefixText; }
    std::string GetModelSuffix() const { return modelSuffixText; }

    // ---- SMART attributes (smart_attributes.cpp). The reads land at the start of dataInBuffer.
    std::uint8_t SmartEnableOperations(HANDLE handle, ReplyLog& reply, const DriveRoute& route);
    std::uint8_t SmartReadData(HANDLE handle, ReplyLog& reply, const DriveRoute& route);
    std::uint8_t SmartReadAttributeThresholds(HANDLE handle, ReplyLog& reply,
                                              const DriveRoute& route);
    // productCode selects the name table; capacityClass (GB) and platformCode scale id 0xF1.
    std::uint8_t GetSmartAttributeData(HANDLE handle, ReplyLog& reply,
                                       std::vector<_SMART_ATTRIBUTE_DATA>& rows, int productCode,
                                       int capacityClass, int platformCode,
                                       const DriveRoute& route);
    std::uint8_t GetSmartAttributeData(const std::string& devicePath, ReplyLog& reply,
                                       std::vector<_SMART_ATTRIBUTE_DATA>& rows, int productCode,
                                       int capacityClass, int platformCode,
                                       const DriveRoute& route);
    // ---- End of SMART attributes

    // ---- Transports. Each carries the command laid out in taskFile/previousTaskFile.
    struct TransportArgs {
        HANDLE handle = INVALID_HANDLE_VALUE;
        int fillRandomSector = 0;
        int fillRandomWords = 0;
        int timeoutSeconds = 60;
        bool lba48 = false;
        TransferDirection direction = TransferDirection::None;
        std::uint32_t length = 0;
        int satProtocol = 3;
        int senseLength = 32;
        const platform::SCSI_ADDRESS* scsiAddress = nullptr;
        std::uint8_t* taskFileOut = nullptr;
        std::uint8_t* previousTaskFileOut = nullptr;
        std::uint8_t* callerBuffer = nullptr;  // the DMA variants move data here
        // The transfer's timer, restarted by each of its parts: the counter's frequency and the
        // timer's own cost are read once per transfer. Null: the call times itself.
        HiTimer* timer = nullptr;
    };
    std::uint8_t IdePassThrough(ReplyLog& reply, const TransportArgs& args);
    std::uint8_t AtaPassThrough(ReplyLog& reply, const TransportArgs& args);
    std::uint8_t AtaPassThroughDirect(ReplyLog& reply, const TransportArgs& args);
    std::uint8_t ScsiPassThrough(ReplyLog& reply, const TransportArgs& args);
    std::uint8_t ScsiPassThroughDirect(ReplyLog& reply, const TransportArgs& args);
    std::uint8_t CmdIdeMiniport(ReplyLog& reply, const TransportArgs& args);
    std::uint8_t LsiMiniport(ReplyLog& reply, const TransportArgs& args);
    std::uint8_t AtaPassThroughDma(ReplyLog& reply, const TransportArgs& args);
    std::uint8_t AtaPassThroughDirectDma(ReplyLog& reply, const TransportArgs& args);
    std::uint8_t CmdIdeMiniportDma(ReplyLog& reply, const TransportArgs& args);
    void LogScsiSense(const std::uint8_t* sense, int senseLength, std::vector<std::string>& lines);

    // ---- Secure erase and the ATA security commands (secure_erase.cpp, security_block.cpp).
    // Flags follow the rule of SecurityControlBit (security_block.h).
    std::uint8_t SecureErase(const std::string& devicePath, ReplyLog& reply,
                             const DriveRoute& route);
    std::uint8_t SecureErase(HANDLE handle, ReplyLog& reply, const DriveRoute& route);
    std::uint8_t SecuritySetPassword(HANDLE handle, ReplyLog& reply, std::uint16_t masterRevision,
                                     const std::string& credentialText,
                                     const std::string& credentialHex, int userFlag, int masterFlag,
                                     int maximumFlag, int highFlag, const DriveRoute& route);
    std::uint8_t SecurityErasePrepare(HANDLE handle, ReplyLog& reply, const DriveRoute& route);
    // Its second attempt sends ERASE PREPARE again first, as a drive requires.
    std::uint8_t SecurityEraseUnit(HANDLE handle, ReplyLog& reply,
                                   const std::string& credentialText,
                                   const std::string& credentialHex, int userFlag, int masterFlag,
                                   int enhancedFlag, int normalFlag, const DriveRoute& route);
    std::uint8_t SecurityUnlock(HANDLE handle, ReplyLog& reply, const std::string& credentialText,
                                const std::string& credentialHex, int userFlag, int masterFlag,
                                const DriveRoute& route);
    std::uint8_t SecurityDisablePassword(HANDLE handle, ReplyLog& reply,
                                         const std::string& credentialText,
                                         const std::string& credentialHex, int userFlag,
                                         int masterFlag, const DriveRoute& route);
    static void HexTextToBytes(const std::string& hexText, std::uint8_t* bytes, int maximumCount);
    // ---- End of secure erase

    // ---- Volumes, geometry and buffer dumps (volumes_and_geometry.cpp, buffer_dumps.cpp)
    bool GetDiskGeometry(HANDLE handle, platform::DISK_GEOMETRY& geometry);
    std::uint8_t GetDiskGeometry(const std::string& devicePath, platform::DISK_GEOMETRY& geometry);
    // capacityClass: the nominal size in GB (64, 120, 128, 250, 256, 512, 768, 1024) or -1.
    std::uint8_t GetCapacityClass(const std::string& devicePath, platform::DISK_GEOMETRY& geometry,
                                  int& capacityClass);
    int GetDiskFreeSize(ReplyLog& reply, const std::vector<std::string>& roots,
                        std::uint64_t& freeBytes);
    bool GetPhysicalDrivePath(HANDLE handle, std::string& physicalDrivePath);
    void GetDriveLetters(const std::string& physicalDrivePath);
    bool ListLogicalDrives();
    bool AddLogicalDrive(const std::string& root);
    // bufferSelector 1: the write buffer; any other value: the data-in buffer. Empty folders put
    // the dump in the program's dump folder (program_folders.h).
    std::uint8_t SaveBuf(CriticalSection& lock, ReplyLog& reply, int prefixFlag,
                         const std::string& dumpName, const std::string& dumpFolder,
                         const std::string& preferredDumpFolder, int stampFlag, int newFileFlag,
                         std::uint32_t byteCount, std::uint32_t byteOffset,
                         const std::string& fileName, int bufferSelector);
    std::uint8_t PowerOff(CriticalSection& lock, ReplyLog& reply, std::uint32_t ignored,
                          std::uint16_t port);
    std::vector<_DRIVE_NAME_LETTER> logicalDrives;
    // ---- End of volumes, geometry and buffer dumps

    // ---- Stop request of the media tests (set on the window thread, polled by the test)
    void CancelTest();

    // ---- State read by tests and by the operations of other units
    const std::uint8_t* TaskFile() const { return taskFile; }
    const std::uint8_t* PreviousTaskFile() const { return previousTaskFile; }
    bool FormatLibraryLoaded() const { return formatLibraryLoaded; }
    bool ShellFormatLoaded() const { return shellFormatLoaded; }

    struct AccessBuffer {
        std::uint8_t* data = nullptr;
        std::uint32_t capacity = 0;
        std::uint32_t length = 0;
    };

    // Working state. Public as the record it is: the operations of several units and the
    // media tests read and write it directly.
    AccessBuffer accessBuffers[5];
    int currentAccessBuffer = 0;
    std::uint8_t* dataInBuffer = nullptr;
    std::uint8_t* compareBuffer = nullptr;
    std::uint8_t* writeBuffer = nullptr;  // always accessBuffers[currentAccessBuffer].data
    std::uint8_t* saveBuffer = nullptr;
    std::uint8_t* commandBuffer = nullptr;
    std::uint32_t readLength = 0, writeLength = 0, saveLength = 0;
    std::uint32_t readCapacity = 0, writeCapacity = 0, saveCapacity = 0;
    std::uint32_t commandLength = 0, commandCapacity = 0;
    std::uint32_t randomState[4] = {};
    std::uint8_t taskFile[8] = {};
    std::uint8_t previousTaskFile[8] = {};
    platform::ATA_PASS_THROUGH_EX ataDirectBlock{};
    std::uint8_t scsiBufferedBlock[platform::kScsiBufferedBlockSize] = {};
    std::uint8_t scsiDirectBlock[platform::kScsiDirectBlockSize] = {};
    std::string devicePath;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::int64_t geometryCylinders = 0, geometryTracksPerCylinder = 0, geometrySectorsPerTrack = 0,
                 geometryBytesPerSector = 0, geometryTotalBytes = 0;
    HiTimer testTimer;
    std::string modelText, firmwareText, additionalIdText, serialText, modelPrefixText,
        modelSuffixText, wwnText;
    const std::uint8_t* identifyBlock = nullptr;  // the block last parsed
    std::string dumpName, dumpFolder, preferredDumpFolder;
    // While a media test runs: the dump folders whose refusal its reply log has told, so that a
    // refused folder is told once per run however many dumps it refuses (bound by TestRun). Null
    // outside a run: every refusal is told.
    std::set<std::string>* toldDumpFolders = nullptr;
    std::string lbaText;
    std::int64_t lbaValue = 0;
    std::string percentText;
    double percentValue = 0;
    std::string loopText;
    int loopValue = 0;
    std::int64_t* lbaTarget = nullptr;
    double* percentTarget = nullptr;
    int* loopTarget = nullptr;
    std::atomic<std::uint8_t> stopFlag{0};
    std::atomic<int> stopResult{kUserCancel};
    // Set by a front end that refused its test file; cleared when a front end starts.
    TestFileRefusal testFileRefusal;
    // What the front end did with what an earlier scan left beside its test file's name (the
    // Leftover kinds), one each; cleared when a front end starts.
    std::vector<TestFileRefusal> leftoverNotes;
    // The run's test file is one an earlier scan left, which the front end took over.
    bool testFileTakenOver = false;
    // While a front end runs: its test keeps a stop request made since the front end started
    // (while the target was opened and sized) instead of clearing it as it starts.
    bool frontEndRunning = false;
    std::string lengthText;
    std::string actualText;
    std::int64_t actualValue = 0;
    std::string firstBytesText, lastBytesText;
    std::uint8_t randomTemplate[kSectorBytes] = {};
    std::string lastErrorText;
    _MESSAGE_REPLY lastMessage;
    _IDENTIFY identifyData;
    int vuProtocol = 1;
    std::vector<std::string> driveLetters;
    std::uint8_t securityBlock[36] = {};
    // Runs a progress update on the window thread; empty unless a media test is running.
    std::function<void(const std::function<void()>&)> syncCall;

    // ---- Vendor-unique protocol, vendor queries and the EEPROM read (vendor_unique.cpp,
    // vendor_queries.cpp, eeprom.cpp). The replies land at the start of dataInBuffer.
    std::uint8_t VU(HANDLE handle, ReplyLog& reply, const VuCommandBytes& command, int direction,
                    std::uint32_t length, const DriveRoute& route);
    std::uint8_t VU(const std::string& devicePath, ReplyLog& reply, const VuCommandBytes& command,
                    int direction, std::uint32_t length, const DriveRoute& route);
    // 2: ORLANDY platform, 3: KELTO platform, 178 otherwise.
    std::uint8_t GetHardwareModel(HANDLE handle, ReplyLog& reply, const DriveRoute& route);
    std::uint8_t GetHardwareModel(const std::string& devicePath, ReplyLog& reply,
                                  const DriveRoute& route);
    std::uint8_t GetSsdHardwareInfo(const std::string& devicePath, ReplyLog& reply,
                                    _SSD_HARDWARE_INFO& info, const DriveRoute& route);
    std::uint8_t ReadTemperture(HANDLE handle, ReplyLog& reply, std::uint32_t& value,
                                const DriveRoute& route);
    std::uint8_t ReadTemperture(const std::string& devicePath, ReplyLog& reply,
                                std::uint32_t& value, const DriveRoute& route);
    std::uint8_t ReadSataSpeed(HANDLE handle, ReplyLog& reply, std::uint32_t& value,
                               const DriveRoute& route);
    std::uint8_t ReadSataSpeed(const std::string& devicePath, ReplyLog& reply, std::uint32_t& value,
                               const DriveRoute& route);
    std::uint8_t GetAvailableReservedSpace(HANDLE handle, ReplyLog& reply, std::uint32_t& value,
                                           const DriveRoute& route);
    std::uint8_t GetAvailableReservedSpace(const std::string& devicePath, ReplyLog& reply,
                                           std::uint32_t& value, const DriveRoute& route);
    std::uint8_t ReadVuFirmwareVersion(const std::string& devicePath, ReplyLog& reply,
                                       std::string& version, const DriveRoute& route);
    // The version text of the reply now in dataInBuffer; also kept in vuVersionText.
    std::string GetVuFirmwareVersion();
    // `lock` is the caller's scan lock; the read never takes it.
    std::uint8_t ReadEEPROM(const std::string& devicePath, ReplyLog& reply, std::uint8_t feature,
                            std::uint8_t count, CriticalSection* lock, const DriveRoute& route);
    std::uint8_t ReadEEPROM(HANDLE handle, ReplyLog& reply, std::uint8_t feature,
                            std::uint8_t count, CriticalSection* lock, const DriveRoute& route);
    // Blanks and 0xFF bytes of the text fields are zeroed in the image itself.
    std::uint8_t ParseEepromTable(int platformCode, std::uint8_t* image, _M2S_EEPROM_TABLE& table);

    // The last hardware-model page and what was parsed from it.
    std::uint8_t hardwareModelPage[korvane::kHardwareModelPageBytes] = {};
    std::string hardwareModelText, hardwareVersionText;
    double hardwareVersionNumber = 0;
    int hardwarePlatformCode = -1;
    HardwareModelPair hardwarePairs[kHardwareModelPairs];
    std::string vuVersionText;
    // ---- End of vendor-unique protocol

  private:
    bool LoadFormatLibrary();
    bool LoadShellFormat();
    bool LoadLibraryEntryPoints(const char* library, const char* entryPoint,
                                const char* secondEntryPoint, platform::HMODULE& module);
    // Grows the save buffer to writeCapacity; false (and everything released) when it cannot.
    bool GrowSaveBuffer();

    // The transfer limit of the handle last asked about; handles are never reused.
    HANDLE limitHandle = INVALID_HANDLE_VALUE;
    std::uint32_t limitBytes = 0;

    platform::HMODULE formatModule = 0;
    platform::HMODULE shellModule = 0;
    std::uintptr_t formatEx = 0;
    std::uintptr_t enableVolumeCompression = 0;
    std::uintptr_t shFormatDrive = 0;
    bool formatLibraryLoaded = false;
    bool shellFormatLoaded = false;
};

// Byte utilities.
void SwapBytePairs(std::string& text, int length);
void ReverseBytes(std::uint8_t* buffer, int length);
int IsAnyNonZero(const std::uint8_t* buffer, int length);
