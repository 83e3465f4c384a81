// The ring of texts handed out by STR_LoadString.
#ifndef SCANKIT_STRINGS_TEXTRING_H
#define SCANKIT_STRINGS_TEXTRING_H

#include <cstddef>
#include <string_view>

namespace strings {

// A fixed buffer that texts are copied into one after another. Callers get
// pointers into it and copy the text at once: a pointer stays valid until
// the ring wraps over it. Unguarded; one caller at a time.
class TextRing {
public:
    static constexpr std::size_t kSize = 4096;

    // Copies text plus its terminating zero and returns where it landed.
    // Wraps to the start when the text with its zero would reach the last
    // byte. A text too long for the ring is cut to the longest that fits
    // after a wrap (kSize - 2 characters), so the ring is never overrun.
    const char* Put(std::string_view text);

    std::size_t Remaining() const { return remaining_; }

private:
    char buffer_[kSize] = {};
    std::size_t position_ = 0;
    std::size_t remaining_ = kSize;
};

} // namespace strings

#endif
