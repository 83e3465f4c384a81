// The message text of an error code, as GetLastErrorInfo reports it: the
// system's text for the Win32 codes of the device path (an HRESULT of the
// 0x8007xxxx family reads as its Win32 code), else a generic text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scandev {

class ErrorText {
public:
    // Longest text stored, in characters, without the terminating zero.
    static constexpr size_t kMaxChars = 254;
    // Writes the zero-terminated UTF-16 text into `out` (room for `chars`
    // characters including the zero; at most kMaxChars + 1 are used).
    static void Format(uint32_t error, char16_t* out, size_t chars);
};

} // namespace scandev
