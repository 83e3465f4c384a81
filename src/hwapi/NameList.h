// One option list of the name tables: names separated by ';', ended by an
// empty name.
#ifndef SCANKIT_HWAPI_NAMELIST_H
#define SCANKIT_HWAPI_NAMELIST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace hwapi {

// Holds its own copy of the list text, so a text borrowed from the string
// ring may be overwritten after construction.
class NameList {
public:
    // Bytes a list text may take, its terminating zero included. A longer
    // text is refused (treated as missing), so a caller's buffer of this
    // size always holds the list.
    static constexpr std::size_t kMaxBytes = 256;

    // source: the list text with its ';' separators. A null source is an
    // empty (missing) list.
    explicit NameList(const char* source);

    // True when there is no usable text (missing, empty or too long).
    bool Missing() const { return length_ == 0; }

    // Number of names before the empty end name (or the end of the text).
    int32_t Count() const;

    // Writes the text with every ';' replaced by a zero byte, plus its
    // terminating zero: length + 1 bytes, a single zero byte when missing.
    void Fill(char* buffer) const;

    // Index of the first name equal to name without regard to ASCII letter
    // case; -1 when none matches or name is null.
    int32_t Find(const char* name) const;

    // The name at index; a negative index gives the first name. Empty when
    // the end comes first or the name found is empty.
    std::optional<std::string_view> At(int16_t index) const;

private:
    // The name that starts at offset pos, and the offset after its separator.
    std::string_view NameAt(std::size_t pos, std::size_t* next) const;

    std::array<char, kMaxBytes> text_{};
    std::size_t length_ = 0;
};

} // namespace hwapi

#endif
