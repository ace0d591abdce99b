// The per-thread last error and the system's English texts for the numbers the layer uses.
#include <string_view>

#include "platform/platform.h"

namespace platform {

namespace {

// Each thread has its own copy, starting at ERROR_SUCCESS, so a failure in one thread cannot
// overwrite the number another is about to read.
thread_local std::uint32_t lastError = ERROR_SUCCESS;

// One row of the table below. The view points at a string literal, which lives as long as the
// program, so the rows own nothing and the table can be built at compile time.
struct ErrorText {
    std::uint32_t number;
    std::string_view text;
};

// The system's own wording, byte for byte; callers show or log these texts unchanged.
constexpr ErrorText kErrorTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "Incorrect function.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY,
     "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_INVALID_DATA, "The data is invalid.\r\n"},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified.\r\n"},
    {ERROR_WRITE_PROTECT, "The media is write protected.\r\n"},
    {ERROR_NOT_READY, "The device is not ready.\r\n"},
    {ERROR_CRC, "Data error (cyclic redundancy check).\r\n"},
    {ERROR_BAD_LENGTH, "The program issued a command but the command length is incorrect.\r\n"},
    {ERROR_SEEK, "The drive cannot locate a specific area or track on the disk.\r\n"},
    {ERROR_SECTOR_NOT_FOUND, "The drive cannot find the sector requested.\r\n"},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device.\r\n"},
    {ERROR_READ_FAULT, "The system cannot read from the specified device.\r\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\r\n"},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process.\r\n"},
    {ERROR_HANDLE_EOF, "Reached the end of the file.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found.\r\n"},
    {ERROR_NEGATIVE_SEEK,
     "An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
    {ERROR_MORE_DATA, "More data is available.\r\n"},
    {WAIT_TIMEOUT, "The wait operation timed out.\r\n"},
    {ERROR_NO_MORE_ITEMS, "No more data is available.\r\n"},
    {ERROR_OPERATION_ABORTED,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request.\r\n"},
    {ERROR_NOACCESS, "Invalid access to memory location.\r\n"},
    {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error.\r\n"},
    {ERROR_COUNTER_TIMEOUT,
     "A serial I/O operation completed because the timeout period expired. (The "
     "IOCTL_SERIAL_XOFF_COUNTER reached zero.)\r\n"},
    {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected.\r\n"},
    {ERROR_NOT_FOUND, "Element not found.\r\n"},
    {ERROR_NO_SYSTEM_RESOURCES,
     "Insufficient system resources exist to complete the requested service.\r\n"},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired.\r\n"},
    {ERROR_INVALID_USER_BUFFER,
     "The supplied user buffer is not valid for the requested operation.\r\n"},
    {ERROR_TEST_FILE_RECORD, "The record of the test file cannot be written.\r\n"},
};

}  // namespace

// Reading does not reset the value: it stays until this thread calls SetLastError again, so after
// a call that succeeds without setting it the number may still be that of an earlier failure. Ask
// only after a call has reported failure, and before another one can replace it.
std::uint32_t GetLastError() {
    return lastError;
}

// Stores the number as it is, whether or not the table has a text for it; passing ERROR_SUCCESS
// clears an earlier error. Touches the calling thread's value only.
void SetLastError(std::uint32_t error) {
    lastError = error;
}

// Looks the number up from the top of the table and returns a copy the caller owns. It neither
// reads nor changes the last error, so a caller can pass a number it saved earlier.
std::string SystemErrorText(std::uint32_t error) {
    for (const ErrorText& entry : kErrorTexts) {
        // The text keeps its closing line break, so a caller that adds its own gets a blank line.
        if (entry.number == error) return std::string(entry.text);
    }
    // A number without a row gives an empty string, not a failure, so a caller that shows the text
    // needs its own wording for that case.
    return {};
}

}  // namespace platform
