// The queue between a job's scanning thread and its connection: every byte
// arrives once and in order however the two sides' block sizes meet the
// ring's end; each kind of end reaches the other side; and the queue holds
// memory only while bytes flow (a finished job is kept for its status
// minutes long, a page at a time).
#include "escl/BytePipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 131 + i / 251) & 0xFF);
    return s;
}

TEST(BytePipe, BytesArriveInOrderAcrossTheRingsEnd) {
    struct Case {
        size_t capacity, writeBlock, readBlock, total;
    } cases[] = {
        {7, 3, 5, 1000},     // blocks that straddle the end every few turns
        {64, 64, 64, 4096},  // the whole ring at once
        {16, 100, 1, 777},   // a write larger than the ring
        {1, 1, 1, 50},       // the smallest ring
        {256, 10, 1000, 99}, // reads larger than what is there
    };
    for (const Case& c : cases) {
        escl::BytePipe pipe(c.capacity);
        const std::string data = Pattern(c.total);
        std::thread writer([&] {
            for (size_t at = 0; at < data.size(); at += c.writeBlock)
                ASSERT_TRUE(pipe.Write(data.data() + at, std::min(c.writeBlock, data.size() - at)));
            pipe.CloseWriter(true);
        });
        std::string got;
        std::string block(c.readBlock, '\0');
        long n;
        while ((n = pipe.Read(block.data(), block.size())) > 0) {
            EXPECT_LE(size_t(n), c.readBlock);
            got.append(block, 0, size_t(n));
        }
        writer.join();
        EXPECT_EQ(n, 0) << "capacity " << c.capacity;
        EXPECT_EQ(got, data) << "capacity " << c.capacity;
        EXPECT_EQ(pipe.Reserved(), 0u) << "the whole document was read";
    }
}

TEST(BytePipe, EachEndReachesTheOtherSideAndGivesTheMemoryBack) {
    // A failed writer: the reader gets what was written, then -1. Before
    // the first byte a bounded wait says nothing came yet (the connection
    // then looks after its client), without taking the ring.
    {
        escl::BytePipe pipe(32);
        char out[8];
        EXPECT_EQ(pipe.Read(out, sizeof out, std::chrono::milliseconds(1)),
                  escl::BytePipe::kNothingYet);
        EXPECT_EQ(pipe.Reserved(), 0u) << "nothing is held before the first byte";
        ASSERT_TRUE(pipe.Write("abc", 3));
        EXPECT_EQ(pipe.Reserved(), 32u);
        pipe.CloseWriter(false);
        EXPECT_EQ(pipe.Read(out, sizeof out), 3);
        EXPECT_EQ(std::string(out, 3), "abc");
        EXPECT_EQ(pipe.Read(out, sizeof out), -1);
        EXPECT_EQ(pipe.Reserved(), 0u);
    }
    // A reader that goes away (a cancel, a vanished client) while the
    // writer waits for room: the writer's write fails, and the bytes still
    // queued are dropped with the memory.
    {
        escl::BytePipe pipe(4);
        bool written = true;
        std::thread writer([&] { written = pipe.Write("0123456789", 10); });
        char out[2];
        EXPECT_EQ(pipe.Read(out, sizeof out), 2);
        pipe.CloseReader();
        writer.join();
        EXPECT_FALSE(written);
        EXPECT_EQ(pipe.Reserved(), 0u);
        EXPECT_FALSE(pipe.Write("x", 1)) << "a write after the reader left";
        EXPECT_EQ(pipe.Reserved(), 0u) << "and it takes no memory again";
    }
    // The stdio stream the encoders write through reaches the reader.
    {
        escl::BytePipe pipe(8);
        FILE* f = pipe.OpenWriteStream();
        ASSERT_NE(f, nullptr);
        std::thread writer([&] {
            std::fputs("hello, scanner", f);
            std::fclose(f);
            pipe.CloseWriter(true);
        });
        std::string got;
        char out[5];
        long n;
        while ((n = pipe.Read(out, sizeof out)) > 0)
            got.append(out, size_t(n));
        writer.join();
        EXPECT_EQ(n, 0);
        EXPECT_EQ(got, "hello, scanner");
    }
}

} // namespace
