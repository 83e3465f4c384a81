// The scan's line buffer owns its bytes and refuses sizes the chip's
// 32-bit byte counts cannot address.
#include "chipdrv/LineBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(LineBuffer, OwnsItsBytesAndRefusesWhatCannotBeAddressed) {
    chipdrv::LineBuffer b;
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Size(), 0u);
    ASSERT_TRUE(b.Allocate(4096));
    EXPECT_FALSE(b.Empty());
    EXPECT_EQ(b.Size(), 4096u);
    std::memset(b.Data(), 0xA5, b.Size()); // every byte is there (ASan checks)
    // A new size replaces the old buffer; a refused one leaves none.
    ASSERT_TRUE(b.Allocate(16));
    EXPECT_EQ(b.Size(), 16u);
    for (uint64_t refused : {uint64_t(0), uint64_t(UINT32_MAX) + 1, UINT64_MAX}) {
        EXPECT_FALSE(b.Allocate(refused)) << refused;
        EXPECT_TRUE(b.Empty());
        EXPECT_EQ(b.Size(), 0u);
        EXPECT_EQ(b.Data(), nullptr);
    }
    ASSERT_TRUE(b.Allocate(1));
    b.Free();
    EXPECT_TRUE(b.Empty());
}

} // namespace
