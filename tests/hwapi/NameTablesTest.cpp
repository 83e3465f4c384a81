// The Enum_/Find_ name tables: every list's names in order, lookups both
// ways, unknown names and indexes, and buffers of exactly the size each
// call needs (the sanitizer build catches a byte written past them).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scankit/names.h"

namespace {

// One row of the table that the tests loop over. The std::function members give functions with
// different parameter and result types one shape, so each test body is written once for all lists.
struct ListCase {
    const char* list;
    std::function<int32_t(char*)> enumerate;
    std::function<int32_t(const char*)> findId;
    std::function<int32_t(int32_t, char*)> findName;
    std::vector<std::string> names;
    int32_t nullBufferResult; // Enum_ with a null buffer
};

template <typename Enum, typename Id, typename Name>
ListCase Make(const char* list, Enum e, Id id, Name name, std::vector<std::string> names,
              int32_t nullBufferResult) {
    // The lambdas capture the function pointers by value, so they stay valid in the table after
    // Make returns. The casts bring each result to int32_t.
    return {list,
            [e](char* b) { return static_cast<int32_t>(e(b)); },
            [id](const char* n) { return static_cast<int32_t>(id(n)); },
            [name](int32_t i, char* b) { return static_cast<int32_t>(name(i, b)); },
            std::move(names),
            nullBufferResult};
}

// Filter and HTPattern take 16-bit indexes; the others 32-bit ones.
template <typename Fn> auto Index16(Fn fn) {
    // The table tests pass indexes from -32768 to 32767, so this narrowing never changes a value.
    return [fn](int32_t i, char* b) { return fn(static_cast<int16_t>(i), b); };
}

const std::vector<ListCase>& Lists() {
    // Built on the first call and then shared, so the returned reference stays valid for the whole
    // run. The position of a name in its row is the index the tests expect for it.
    static const std::vector<ListCase> lists = {
        Make("CommMode", Enum_CommMode, Find_CommModeID, Find_CommModeName,
             {"Auto", "ECP", "SPP", "SPP", "EPP"}, -1),
        Make("ScannerType", Enum_ScannerType, Find_ScannerTypeID, Find_ScannerTypeName,
             {"Flat bed", "Sheet feed", "Handy"}, -1),
        Make("Attachment", Enum_Attachment, Find_AttachmentID, Find_AttachmentName,
             {"None", "ADF", "Slidekit", "Transparancy(A5)", "Transparancy(A4)"}, -1),
        Make("ScanMode", Enum_ScanMode, Find_ScanModeID, Find_ScanModeName,
             {"RGB", "Gray", "Lineart", "Halftone"}, -1),
        Make("ScanQuality", Enum_ScanQuality, Find_ScanQualityID, Find_ScanQualityName,
             {"None", "Lossless(Q0)", "Lossy Q1", "Lossy Q2", "Lossy Q3", "Lossy Q4", "Q5", "Q6",
              "Q7"},
             -1),
        Make("ImgChannel", Enum_ImgChannel, Find_ImgChannelID, Find_ImgChannelName,
             {"True", "Red", "Green", "Blue"}, -1),
        Make("Filter", Enum_Filter, Find_FilterID, Index16(Find_FilterName),
             {"None", "Average", "Blur", "Sharp", "Edge Enhance", "DeScreen"}, 6),
        Make("HTPattern", Enum_HTPattern, Find_HTPatternID, Index16(Find_HTPatternName),
             {"Checkerboard", "Honeycomb", "Dark Mesh", "Light Mesh", "Diamond", "Ripple",
              "Short Block", "Tall Block", "Diagonal", "Needlepoint", "Stripe", "Speckle"},
             12),
    };
    return lists;
}

// Bytes of a list text ("A;B;;") plus its terminating zero.
std::size_t ListBytes(const std::vector<std::string>& names) {
    // The two bytes are the second ';' of the end and the terminating zero. ScanMode needs 4 + 5 +
    // 8 + 9 for its names and separators, plus 2, which is 28.
    std::size_t bytes = 2;
    for (const std::string& n : names) {
        bytes += n.size() + 1;
    }
    return bytes;
}

std::string Recase(std::string s, int (*fn)(int)) {
    for (char& c : s) {
        // tolower and toupper are undefined for negative values other than EOF, which a plain char
        // may hold, hence the step through unsigned char.
        c = static_cast<char>(fn(static_cast<unsigned char>(c)));
    }
    return s;
}

TEST(NameTables, EnumerationGivesExactlyTheNamesInOrder) {
    for (const ListCase& l : Lists()) {
        SCOPED_TRACE(l.list);
        const std::size_t size = ListBytes(l.names);
        const auto buffer = std::make_unique<char[]>(size); // exactly what the text needs
        // The filler makes sure that a zero found below was written by the call and was not there
        // by chance.
        std::memset(buffer.get(), 'x', size);
        ASSERT_EQ(l.enumerate(buffer.get()), static_cast<int32_t>(l.names.size()));
        std::size_t pos = 0;
        for (const std::string& name : l.names) {
            // Checked before the buffer is read at pos, since a wrong name length could carry pos
            // past the end.
            ASSERT_LT(pos, size);
            EXPECT_EQ(std::string(buffer.get() + pos), name);
            // Each name ends in a zero where ListBytes counts a ';'. For ScanMode pos goes 0, 4,
            // 9, 17, 26, and the empty end name is then at 26 of 28 bytes.
            pos += std::strlen(buffer.get() + pos) + 1;
        }
        ASSERT_LT(pos, size);
        EXPECT_EQ(buffer[pos], '\0') << "the empty end name";
    }
}

TEST(NameTables, NullEnumerationBuffer) {
    for (const ListCase& l : Lists()) {
        // Six lists answer -1, while Filter and HTPattern answer their number of names, 6 and 12.
        EXPECT_EQ(l.enumerate(nullptr), l.nullBufferResult) << l.list;
    }
}

TEST(NameTables, IndexAndNameRoundTrip) {
    for (const ListCase& l : Lists()) {
        SCOPED_TRACE(l.list);
        for (std::size_t i = 0; i < l.names.size(); ++i) {
            const std::string& name = l.names[i];
            // Room for the name and its zero only, so that a longer write leaves the allocation.
            const auto buffer = std::make_unique<char[]>(name.size() + 1);
            EXPECT_EQ(l.findName(static_cast<int32_t>(i), buffer.get()), 0) << i;
            EXPECT_EQ(std::string(buffer.get()), name) << i;
            // The first entry of that name wins (CommMode lists "SPP" twice).
            std::size_t first = 0;
            // Needs no bounds check, as it stops at i at the latest. For CommMode's second "SPP",
            // i is 3 and first is 2.
            while (l.names[first] != name) {
                ++first;
            }
            // Lookup by name ignores case, so all three spellings must give the same index.
            for (const std::string& spelling :
                 {name, Recase(name, ::tolower), Recase(name, ::toupper)}) {
                EXPECT_EQ(l.findId(spelling.c_str()), static_cast<int32_t>(first)) << spelling;
            }
        }
    }
}

TEST(NameTables, UnknownNamesGiveMinusOne) {
    for (const ListCase& l : Lists()) {
        SCOPED_TRACE(l.list);
        const std::string first = l.names.front();
        // Near misses of a real name: for ScanMode these are "RG", "RGBx", "RGB;" and " RGB". A
        // lookup that accepted a prefix, or skipped a separator or a leading blank, would fail
        // here.
        const std::string unknown[] = {"",          "Color",     first.substr(0, first.size() - 1),
                                       first + "x", first + ";", " " + first};
        for (const std::string& name : unknown) {
            EXPECT_EQ(l.findId(name.c_str()), -1) << '"' << name << '"';
        }
        EXPECT_EQ(l.findId(nullptr), -1);
    }
}

TEST(NameTables, IndexOutsideTheList) {
    for (const ListCase& l : Lists()) {
        SCOPED_TRACE(l.list);
        const int32_t count = static_cast<int32_t>(l.names.size());
        // The first index past the end, the one after it, and the largest that 16 bits can hold.
        for (int32_t index : {count, count + 1, int32_t{32767}}) {
            char one[1] = {'x'}; // the empty text needs a single byte
            EXPECT_NE(l.findName(index, one), 0) << index;
            EXPECT_EQ(one[0], '\0') << index;
        }
        // A negative index is no error: it gives the first name and the result 0, unlike an index
        // past the end.
        for (int32_t index : {-1, -32768}) {
            char buffer[NAMES_MAX_LIST];
            EXPECT_EQ(l.findName(index, buffer), 0) << index;
            EXPECT_EQ(std::string(buffer), l.names.front()) << index;
        }
        // Index 0 is valid in every list, so the failure can come only from the null buffer.
        EXPECT_NE(l.findName(0, nullptr), 0);
    }
}

TEST(NameTables, IndexIsTakenAsSixteenBits) {
    char buffer[NAMES_MAX_LIST];
    // The low 16 bits of 0x10001 are 1, the index of "ECP".
    EXPECT_EQ(Find_CommModeName(0x10001, buffer), 0);
    EXPECT_STREQ(buffer, "ECP");
    EXPECT_EQ(Find_ScanModeName(0x1FFFF, buffer), 0); // -1 as 16 bits: the first name
    EXPECT_STREQ(buffer, "RGB");
    // The low 16 bits are 4, one past "Halftone" at 3, so the call fails and empties the buffer
    // that still held "RGB".
    EXPECT_NE(Find_ScanModeName(0x10004, buffer), 0);
    EXPECT_STREQ(buffer, "");
}

} // namespace
