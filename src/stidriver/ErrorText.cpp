/*
 * Turns an error code into a short zero-terminated UTF-16 text for the caller's buffer. The code
 * is looked up in a fixed table, and one without an entry gets a generic text that shows its
 * number.
 */
#include "stidriver/ErrorText.h"

#include "platform/DeviceFile.h"

#include <cstdio>

namespace scandev {

namespace {

struct Message {
    uint32_t code;
    const char* text;
};

constexpr uint32_t kLockViolation = 33;
constexpr uint32_t kNoMoreItems = 259;
constexpr uint32_t kInvalidLevel = 119;
constexpr uint32_t kHresultWin32Facility = 0x80070000u;
constexpr uint32_t kEFail = 0x80004005u;

constexpr Message kMessages[] = {
    {platform::win32::kSuccess, "The operation completed successfully."},
    {platform::win32::kFileNotFound, "The system cannot find the file specified."},
    {platform::win32::kInvalidHandle, "The handle is invalid."},
    {platform::win32::kNotReady, "The device is not ready."},
    {platform::win32::kGenFailure, "A device attached to the system is not functioning."},
    {kLockViolation, "The process cannot access the file because another process has locked a "
                     "portion of the file."},
    {platform::win32::kInvalidParameter, "The parameter is incorrect."},
    {kInvalidLevel, "The system call level is not correct."},
    {platform::win32::kWaitTimeout, "The wait operation timed out."},
    {kNoMoreItems, "No more data is available."},
    {platform::win32::kOperationAborted,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request."},
    {platform::win32::kIoPending, "Overlapped I/O operation is in progress."},
    {platform::win32::kDeviceNotConnected, "The device is not connected."},
};

const char* Lookup(uint32_t error) {
    if (error == kEFail)
        return "Unspecified error";
    uint32_t code = error;
    // The upper half marks a wrapped Win32 code, which the lower half holds: 0x80070002 becomes 2
    // and finds the same text as the plain code.
    if ((error & 0xFFFF0000u) == kHresultWin32Facility)
        code = error & 0xFFFFu;
    for (const auto& m : kMessages) {
        if (m.code == code)
            return m.text;
    }
    return nullptr;
}

} // namespace

void ErrorText::Format(uint32_t error, char16_t* out, size_t chars) {
    if (!out || chars == 0)
        return;
    char generic[48];
    const char* text = Lookup(error);
    if (!text) {
        // Shows the code as it was passed in, with any HRESULT prefix. The longest result, with
        // eight hexadecimal digits, has 25 characters and fits the buffer.
        std::snprintf(generic, sizeof generic, "Unknown error 0x%X.", error);
        text = generic;
    }
    // One unit is kept for the zero: room for 10 stores at most 9 characters, and room for 1
    // stores only the zero. Longer texts are cut without notice.
    const size_t limit = chars - 1 < kMaxChars ? chars - 1 : kMaxChars;
    size_t i = 0;
    // The texts are ASCII, so each byte is one UTF-16 unit.
    for (; i < limit && text[i]; ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

} // namespace scandev
