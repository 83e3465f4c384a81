#include "scankit/Dib.h"

#include <gtest/gtest.h>

using imgtk::CDib;

TEST(Dib, Placeholder) {
    CDib d;
    EXPECT_EQ(1, d.NewPixelBmp(8, 10, 5, 300, 300));
}
