/*
 * Keeps a private copy of a ';'-separated text and walks it by offset. Counting, searching and
 * indexing step through NameAt, which returns one name and the offset to resume from, and they
 * stop at the first empty name. Fill ignores that end and converts the whole text.
 */
#include "hwapi/NameList.h"

#include "platform/AsciiCase.h"

#include <cstring>

namespace hwapi {
namespace {

constexpr char kSeparator = ';';

} // namespace

NameList::NameList(const char* source) {
    if (source == nullptr) {
        return;
    }
    const std::size_t length = std::strlen(source);
    // A 255-character text still fits; a longer one leaves length_ at 0, which reads as missing.
    if (length + 1 > kMaxBytes) {
        return;
    }
    std::memcpy(text_.data(), source, length);
    length_ = length;
}

std::string_view NameList::NameAt(std::size_t pos, std::size_t* next) const {
    const std::string_view text(text_.data(), length_);
    if (pos >= length_) {
        *next = length_;
        return {};
    }
    // For "A;B;;", pos 0 gives "A" and next 2, while pos 4 gives the empty name that ends the
    // list.
    std::size_t end = text.find(kSeparator, pos);
    if (end == std::string_view::npos) {
        end = length_;
    }
    *next = end < length_ ? end + 1 : length_;
    return text.substr(pos, end - pos);
}

int32_t NameList::Count() const {
    int32_t count = 0;
    std::size_t pos = 0;
    while (true) {
        std::size_t next = 0;
        if (NameAt(pos, &next).empty()) {
            return count;
        }
        ++count;
        pos = next;
    }
}

void NameList::Fill(char* buffer) const {
    for (std::size_t i = 0; i < length_; ++i) {
        buffer[i] = text_[i] == kSeparator ? '\0' : text_[i];
    }
    buffer[length_] = '\0';
}

int32_t NameList::Find(const char* name) const {
    if (name == nullptr) {
        return -1;
    }
    const std::string_view wanted(name);
    int32_t index = 0;
    std::size_t pos = 0;
    while (true) {
        std::size_t next = 0;
        const std::string_view entry = NameAt(pos, &next);
        // Tested before the comparison, so an empty wanted name gives -1 rather than matching the
        // list's end.
        if (entry.empty()) {
            return -1;
        }
        if (platform::EqualsNoCase(entry, wanted)) {
            return index;
        }
        ++index;
        pos = next;
    }
}

std::optional<std::string_view> NameList::At(int16_t index) const {
    std::size_t pos = 0;
    for (int16_t i = 0; i < index; ++i) {
        std::size_t next = 0;
        if (NameAt(pos, &next).empty()) {
            return std::nullopt;
        }
        pos = next;
    }
    std::size_t next = 0;
    const std::string_view entry = NameAt(pos, &next);
    if (entry.empty()) {
        return std::nullopt;
    }
    // The view points into text_, so it must not outlive this list.
    return entry;
}

} // namespace hwapi
