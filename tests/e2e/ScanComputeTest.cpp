// Computing a scan from outside: the request exports on a connected
// simulated scanner, with the shipped model settings.
#include "e2e/StackFixture.h"
#include "scankit/sh.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

using e2e::StackFixture;

class ScanComputeTest : public StackFixture {};

// The request is packed: its fields are copied out by offset, since a
// reference to a packed float would be misaligned.
template <class T> T FieldAt(const SH_ScanRequest& r, size_t offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&r) + offset, sizeof v);
    return v;
}
#define Get(field) FieldAt<decltype(SH_ScanRequest::field)>(req, offsetof(SH_ScanRequest, field))

int32_t Word(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

TEST_F(ScanComputeTest, DefaultSafeAndComputedRequests) {
    void* port = SH_GetScanPort(0);
    ASSERT_NE(port, nullptr);

    SH_ScanRequest req{};
    int16_t reserved = 7;
    ASSERT_EQ(SH_GetDefaultScanParam(&reserved, &req), 1);
    EXPECT_EQ(reserved, 0);
    // The connected model's window: the whole glass at its optical
    // resolution, 8.5 x 11.7 inches.
    EXPECT_EQ(Get(resolution), 600);
    EXPECT_FLOAT_EQ(Get(right), 8.5f);
    EXPECT_FLOAT_EQ(Get(bottom), 11.7f);

    // A request past the glass comes back inside it.
    req.left = -1.0f;
    req.right = 20.0f;
    ASSERT_EQ(SH_GetSafeScanParam(&req), 1);
    EXPECT_GE(Get(left), 0.0f);
    EXPECT_LE(Get(right), 8.5f);

    // One square inch of colour at 300 dpi: 300 x 300 pixels of 24 bits.
    req.imageType = 0;
    req.resolution = 300;
    req.left = 1.0f;
    req.top = 1.0f;
    req.right = 2.0f;
    req.bottom = 2.0f;
    uint8_t header[SH_SCAN_INFO_SIZE] = {};
    int32_t bpl = 0;
    ASSERT_EQ(SH_CalcScanInfo(&req, header, &bpl), 1);
    EXPECT_EQ(Word(header), 40);
    EXPECT_EQ(Word(header + 4), 300);
    EXPECT_EQ(Word(header + 8), 300);
    EXPECT_EQ(header[14], 24);
    EXPECT_EQ(bpl, 900);

    EXPECT_EQ(SH_ReleaseScanPort(port), 1);
    EXPECT_EQ(SH_CalcScanInfo(&req, header, &bpl), 0) << "nothing is computed unconnected";
}

} // namespace
