// scantext: the shipped table, missing entries, the text ring and the
// language marker.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "scankit/str.h"
#include "strings/TextRing.h"

namespace {

// Checks the string loader against its full table and, through the addresses it returns, the ring
// buffer that holds the loaded texts. Each load places a text and its terminating zero behind the
// previous one, so pointer differences reveal the write position. A missing ID gives an empty text
// of one byte, which the ring tests use as the smallest step. The position depends on earlier
// loads in the process, so those tests first call SyncToRingStart and then FillTo to reach a
// chosen offset. The last test uses a TextRing of its own and needs no such preparation.
struct Entry {
    uint32_t id;
    const char* text;
};

// The shipped US English table, entry by entry.
const Entry kExpected[] = {
    {1001, "Tarnwell Corporation"},
    {1002, "Ferrule TR7"},
    {1003, "Ferrule TR7 V2.10(32)"},
    {1004, "2.10"},
    {2001, "scanui.ini"},
    {2002, "Prebmp.bmp"},
    {2003, "QdRes32t.dll"},
    {2004, "Warming up scanner..."},
    {2005, "Creating main panel..."},
    {2006, "QdRes32g.dll"},
    {2015, "Resolution"},
    {2016, "Exposure"},
    {2017, "Brightness"},
    {2018, "Contrast"},
    {2019, "Gamma"},
    {2020, "Highlight"},
    {2021, "Shadow"},
    {2022, "Brightness"},
    {2023, "Zoom"},
    {2024, "Selection"},
    {2025, "Add Selection"},
    {2026, "Delete Selection"},
    {2027, "+1"},
    {2028, "+10"},
    {2029, "+100"},
    {2030, "+1000"},
    {2031, "-1"},
    {2032, "-10"},
    {2033, "-100"},
    {2034, "-1000"},
    {2035, "Scan Size"},
    {2036, "Power Off"},
    {2037, "Unit"},
    {2038, "Size"},
    {2050, "Advanced Settings"},
    {2051, "Preview"},
    {2052, "Scan"},
    {2053, "Photo"},
    {2054, "Document"},
    {2055, "Magazine and Book"},
    {2056, "User Defined"},
    {2057, "Scan Mode"},
    {2058, "About"},
    {2059, "Channel"},
    {2060, "True Gray Channel"},
    {2061, "Master Channel"},
    {2062, "Red Channel"},
    {2063, "Green Channel"},
    {2064, "Blue Channel"},
    {2065, "Filter"},
    {2066, "Halftone Pattern"},
    {2067, "Invert Image"},
    {2068, "Remove Dark Edge"},
    {2069, "Deskew"},
    {2070, "Calibrate"},
    {2071, "Reset"},
    {2072, "Check scanner"},
    {2101, "Save"},
    {2102, "Cancel"},
    {2103, "OK"},
    {2104, "Delete"},
    {2105, "Load"},
    {2106, "Abort"},
    {2107, "Save as :"},
    {2108, "Save Current Setting..."},
    {2109, "Can't find %s"},
    {2110, "Character ';' can not be used as part of your setting name."},
    {2111, "Sorry! You have reached the maximum number allowed for saving.\nDelete some other "
           "setting(s) before saving."},
    {2112, "This item already exists.\nReplace the existing item ?"},
    {2113, "Please enter an item name before saving ."},
    {2114, "  50 dpi;  75 dpi;100 dpi;150 dpi;200 dpi;300 dpi;600 dpi;"},
    {2115, "Letter;A4;A5;B5;Business Card;Auto;"},
    {2116, "Edit..."},
    {2121, "Port Address:"},
    {2122, "Communication Mode:"},
    {2123, "Hardware Version:"},
    {2150, "Area"},
    {2151, "Scan Area"},
    {2152, "True Color"},
    {2153, "Gray"},
    {2154, "Line Art"},
    {2155, "Halftone"},
    {2156, "User Defined Setting:"},
    {2157, "Current Setting"},
    {2158, "On"},
    {2159, "Off"},
    {2160, "This item is not allowed to delete !"},
    {2201, "Printer port is busy !"},
    {2202, "Scanner is not found !"},
    {2203, "Insufficient memory !"},
    {2204, "Scanner error !"},
    {2205, "Fail to open file !"},
    {2206, "Fail to write file !"},
    {2207, "Unlock your scanner before click OK."},
    {3001, "Auto;ECP;SPP;SPP;EPP;;"},
    {3002, "Flat bed;Sheet feed;Handy;;"},
    {3003, "None;ADF;Slidekit;Transparancy(A5);Transparancy(A4);;"},
    {3004, "RGB;Gray;Lineart;Halftone;;"},
    {3005, "True;Red;Green;Blue;;"},
    {3006, "None;Average;Blur;Sharp;Edge Enhance;DeScreen;;"},
    {3007, "Checkerboard;Honeycomb;Dark Mesh;Light Mesh;Diamond;Ripple;Short Block;Tall "
           "Block;Diagonal;Needlepoint;Stripe;Speckle;;"},
};

// Has to equal the ring's real capacity, since the offsets and wrap points below are computed from
// it.
constexpr std::size_t kRingSize = 4096;
// Falls in the gap between entries 1004 and 2001, so loading it gives the empty text.
constexpr uint32_t kMissingId = 2000;

TEST(StringTable, EveryShippedEntryReadsExactly) {
    std::size_t longest = 0;
    for (const Entry& e : kExpected) {
        // Compared straight after loading, because later loads may reuse the same bytes of the
        // ring.
        EXPECT_STREQ(STR_LoadString(e.id), e.text) << "id " << e.id;
        longest = std::max(longest, std::strlen(e.text));
    }
    // The longest entry is 3007, the list of halftone patterns, with 119 characters.
    EXPECT_EQ(longest, 119u);
}

TEST(StringTable, AboutBoxEntriesAreFilledIn) {
    // These IDs are not in the table above; only their presence and a length within that of the
    // longest entry are required, not their wording.
    for (uint32_t id : {2124u, 2125u, 2126u}) {
        const std::string text = STR_LoadString(id);
        EXPECT_FALSE(text.empty()) << "id " << id;
        EXPECT_LT(text.size(), 120u) << "id " << id;
    }
}

TEST(StringTable, MissingIdsGiveEmptyText) {
    // Covers both ends of the number range and the direct neighbours of the table's blocks, such
    // as 1000 before 1001, 2007 after 2006 and 3008 after 3007.
    for (uint32_t id : {0u, 1u, 1000u, kMissingId, 2007u, 2999u, 3008u, 61440u, 0xFFFFFFFFu}) {
        const char* text = STR_LoadString(id);
        ASSERT_NE(text, nullptr) << "id " << id;
        EXPECT_STREQ(text, "") << "id " << id;
    }
}

TEST(StringTable, IsNotTheGermanTable) {
    EXPECT_EQ(STR_IsGermanVersion(), 0);
    // Probes one text whose wording depends on the language, so the marker and the table are shown
    // to agree.
    EXPECT_STREQ(STR_LoadString(2036), "Power Off");
}

// Loads one-byte texts until the ring wraps; returns the ring's first byte.
// Afterwards one byte of the ring is used.
const char* SyncToRingStart() {
    const char* previous = STR_LoadString(kMissingId);
    // Each load advances by one byte, so a ring of 4096 bytes must wrap within this many steps;
    // the bound keeps a ring that never wraps from looping forever.
    for (std::size_t i = 0; i <= kRingSize; ++i) {
        const char* p = STR_LoadString(kMissingId);
        // Addresses rise until the wrap, so the first lower one is the start of the ring.
        if (p < previous) {
            return p;
        }
        previous = p;
    }
    ADD_FAILURE() << "the ring never wrapped";
    return nullptr;
}

// Loads one-byte texts until `used` bytes of the ring are taken.
void FillTo(std::size_t used, std::size_t target) {
    // The caller must pass the true number of bytes in use; the function cannot check it. After
    // SyncToRingStart that number is 1.
    for (; used < target; ++used) {
        STR_LoadString(kMissingId);
    }
}

TEST(TextRing, TextsFollowEachOther) {
    const char* start = SyncToRingStart();
    ASSERT_NE(start, nullptr);
    const char* ok = STR_LoadString(2103);
    // Byte 0 holds the empty text that SyncToRingStart loaded last.
    EXPECT_EQ(ok, start + 1);
    EXPECT_STREQ(ok, "OK");
    const char* next = STR_LoadString(2018);
    // "OK" takes three bytes: two characters and the terminating zero.
    EXPECT_EQ(next, ok + 3);
    // A missing entry takes one byte: its terminating zero.
    const char* missing = STR_LoadString(kMissingId);
    EXPECT_EQ(missing, next + std::strlen("Contrast") + 1);
    EXPECT_EQ(STR_LoadString(kMissingId), missing + 1);
}

TEST(TextRing, WrapsBeforeATextWouldReachTheLastByte) {
    struct Case {
        uint32_t id;
        const char* text; // 9 characters wrap with 10 bytes left, 8 do not
        bool wraps;
    };
    // A text fits only if its length plus the zero is less than the space left. With 10 bytes
    // left, "Highlight" needs 9 + 1 = 10 and wraps, while "Exposure" needs 8 + 1 = 9 and stays.
    const Case cases[] = {{2020, "Highlight", true}, {2016, "Exposure", false}};
    for (const Case& c : cases) {
        const char* start = SyncToRingStart();
        ASSERT_NE(start, nullptr);
        // Advances to offset 4086, which leaves exactly 10 bytes.
        FillTo(1, kRingSize - 10);
        const char* p = STR_LoadString(c.id);
        EXPECT_STREQ(p, c.text);
        EXPECT_EQ(p, c.wraps ? start : start + kRingSize - 10) << c.text;
        if (!c.wraps) {
            // One byte left: even the empty text goes back to the start.
            EXPECT_EQ(STR_LoadString(kMissingId), start);
        }
    }
}

TEST(TextRing, TextStaysReadableUntilOverwrittenAfterAWrap) {
    const char* start = SyncToRingStart();
    ASSERT_NE(start, nullptr);
    // Far enough from the start that the second pass can stop just short of the text and then hit
    // its first byte with a single load.
    constexpr std::size_t kOffset = 100;
    FillTo(1, kOffset);
    const char* maker = STR_LoadString(1001);
    ASSERT_EQ(maker, start + kOffset);
    // The text's 20 characters and its zero end at offset 121; filling goes on to 4095. With one
    // byte left, the next load has to wrap.
    FillTo(kOffset + std::strlen("Tarnwell Corporation") + 1, kRingSize - 1);
    ASSERT_EQ(STR_LoadString(kMissingId), start); // wrapped
    // Overwrites offsets 1 to 99 and stops right before the text, which must still be intact.
    FillTo(1, kOffset);
    EXPECT_STREQ(maker, "Tarnwell Corporation");
    STR_LoadString(kMissingId); // lands on the text's first byte
    // The old pointer still points into the ring but now meets the zero written over its first
    // character. A caller that needs a text for longer must copy it.
    EXPECT_STREQ(maker, "");
}

TEST(TextRing, OverlongTextIsCutAndNeverOverrunsTheRing) {
    // Separate from the ring behind STR_LoadString, so the outcome does not depend on what other
    // tests loaded.
    const auto ring = std::make_unique<strings::TextRing>();
    struct Case {
        std::size_t length;
        std::size_t kept;
    };
    // The longest text kept whole has 4094 characters: its zero brings it to 4095 bytes, and the
    // ring's last byte stays unused. One character more is already cut.
    const Case cases[] = {{kRingSize - 2, kRingSize - 2},
                          {kRingSize - 1, kRingSize - 2},
                          {kRingSize, kRingSize - 2},
                          {3 * kRingSize, kRingSize - 2}};
    for (const Case& c : cases) {
        // From the second round on, just one byte is left by the round before, so this short text
        // itself wraps to the start and again takes the first four bytes.
        ring->Put("abc"); // not at the start, so the long text must wrap
        const std::string text(c.length, 'x');
        const char* p = ring->Put(text);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::strlen(p), c.kept) << c.length;
        // In each case 4096 - 4094 - 1 = 1 byte remains, which shows that the cut text started at
        // the beginning of the ring and ended before its last byte.
        EXPECT_EQ(ring->Remaining(), kRingSize - c.kept - 1) << c.length;
    }
}

} // namespace
