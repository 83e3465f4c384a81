#include "strings/TextRing.h"

#include <cstring>

namespace strings {

const char* TextRing::Put(std::string_view text) {
    // A text must leave at least one byte of the ring unused behind it.
    constexpr std::size_t kMaxChars = kSize - 2;
    if (text.size() > kMaxChars) {
        text = text.substr(0, kMaxChars);
    }
    const std::size_t n = text.size() + 1;
    if (n >= remaining_) {
        position_ = 0;
        remaining_ = kSize;
    }
    char* result = buffer_ + position_;
    // An empty view may have no data pointer at all; copy nothing then.
    if (!text.empty()) {
        std::memcpy(result, text.data(), text.size());
    }
    result[text.size()] = '\0';
    position_ += n;
    remaining_ -= n;
    return result;
}

} // namespace strings
