/*
 * Turns packed bilevel rows into a Group 4 bit stream. Row reduces a line to the columns where its
 * colour changes, compares them with those of the line above and picks a mode for each step;
 * PutRun spells out run lengths where the two lines differ too much. Put gathers the codes into
 * bytes, which Flush hands to the sink. Rows must come in order from the top, because each one
 * becomes the reference for the next, and Finish must follow the last.
 */
#include "imageio/G4Encoder.h"

#include <array>
#include <cstdlib>

namespace imageio {

namespace {

// A code held in the low bits of a word. The length is kept beside it because leading zeros are
// part of the code.
struct Code {
    uint16_t bits;
    uint8_t length;
};

// The T.4 run-length codes, written as their bit strings.
constexpr Code C(const char* s) {
    uint16_t v = 0;
    uint8_t n = 0;
    // "0111" becomes the value 7 with length 4, and "00000111" would be 7 with length 8.
    for (; s[n]; ++n)
        v = static_cast<uint16_t>((v << 1) | (s[n] == '1'));
    return {v, n};
}

// Indexed by the run length itself, 0 to 63.
constexpr std::array<Code, 64> kWhiteTerm = {
    C("00110101"), C("000111"),   C("0111"),     C("1000"),     C("1011"),     C("1100"),
    C("1110"),     C("1111"),     C("10011"),    C("10100"),    C("00111"),    C("01000"),
    C("001000"),   C("000011"),   C("110100"),   C("110101"),   C("101010"),   C("101011"),
    C("0100111"),  C("0001100"),  C("0001000"),  C("0010111"),  C("0000011"),  C("0000100"),
    C("0101000"),  C("0101011"),  C("0010011"),  C("0100100"),  C("0011000"),  C("00000010"),
    C("00000011"), C("00011010"), C("00011011"), C("00010010"), C("00010011"), C("00010100"),
    C("00010101"), C("00010110"), C("00010111"), C("00101000"), C("00101001"), C("00101010"),
    C("00101011"), C("00101100"), C("00101101"), C("00000100"), C("00000101"), C("00001010"),
    C("00001011"), C("01010010"), C("01010011"), C("01010100"), C("01010101"), C("00100100"),
    C("00100101"), C("01011000"), C("01011001"), C("01011010"), C("01011011"), C("01001010"),
    C("01001011"), C("00110010"), C("00110011"), C("00110100")};

// 64, 128, ... 1728.
constexpr std::array<Code, 27> kWhiteMakeup = {
    C("11011"),     C("10010"),     C("010111"),    C("0110111"),   C("00110110"),  C("00110111"),
    C("01100100"),  C("01100101"),  C("01101000"),  C("01100111"),  C("011001100"), C("011001101"),
    C("011010010"), C("011010011"), C("011010100"), C("011010101"), C("011010110"), C("011010111"),
    C("011011000"), C("011011001"), C("011011010"), C("011011011"), C("010011000"), C("010011001"),
    C("010011010"), C("011000"),    C("010011011")};

constexpr std::array<Code, 64> kBlackTerm = {
    C("0000110111"),   C("010"),          C("11"),           C("10"),           C("011"),
    C("0011"),         C("0010"),         C("00011"),        C("000101"),       C("000100"),
    C("0000100"),      C("0000101"),      C("0000111"),      C("00000100"),     C("00000111"),
    C("000011000"),    C("0000010111"),   C("0000011000"),   C("0000001000"),   C("00001100111"),
    C("00001101000"),  C("00001101100"),  C("00000110111"),  C("00000101000"),  C("00000010111"),
    C("00000011000"),  C("000011001010"), C("000011001011"), C("000011001100"), C("000011001101"),
    C("000001101000"), C("000001101001"), C("000001101010"), C("000001101011"), C("000011010010"),
    C("000011010011"), C("000011010100"), C("000011010101"), C("000011010110"), C("000011010111"),
    C("000001101100"), C("000001101101"), C("000011011010"), C("000011011011"), C("000001010100"),
    C("000001010101"), C("000001010110"), C("000001010111"), C("000001100100"), C("000001100101"),
    C("000001010010"), C("000001010011"), C("000000100100"), C("000000110111"), C("000000111000"),
    C("000000100111"), C("000000101000"), C("000001011000"), C("000001011001"), C("000000101011"),
    C("000000101100"), C("000001011010"), C("000001100110"), C("000001100111")};

// Same steps as the white table: entry 0 stands for 64 pixels, entry 26 for 1728.
constexpr std::array<Code, 27> kBlackMakeup = {
    C("0000001111"),    C("000011001000"),  C("000011001001"),  C("000001011011"),
    C("000000110011"),  C("000000110100"),  C("000000110101"),  C("0000001101100"),
    C("0000001101101"), C("0000001001010"), C("0000001001011"), C("0000001001100"),
    C("0000001001101"), C("0000001110010"), C("0000001110011"), C("0000001110100"),
    C("0000001110101"), C("0000001110110"), C("0000001110111"), C("0000001010010"),
    C("0000001010011"), C("0000001010100"), C("0000001010101"), C("0000001011010"),
    C("0000001011011"), C("0000001100100"), C("0000001100101")};

// 1792, 1856, ... 2560, for both colours.
constexpr std::array<Code, 13> kExtendedMakeup = {
    C("00000001000"),  C("00000001100"),  C("00000001101"),  C("000000010010"), C("000000010011"),
    C("000000010100"), C("000000010101"), C("000000010110"), C("000000010111"), C("000000011100"),
    C("000000011101"), C("000000011110"), C("000000011111")};

constexpr Code kPass = C("0001");
constexpr Code kHorizontal = C("001");
// Vertical modes by a1 - b1 + 3: VL3 .. V0 .. VR3.
constexpr std::array<Code, 7> kVertical = {C("0000010"), C("000010"), C("010"),    C("1"),
                                           C("011"),     C("000011"), C("0000011")};

// The changing elements of a line: the columns whose colour differs from
// the one before (an imaginary white pixel before the first), then three
// sentinels at the width, so the coder can look past the end.
void Changes(const uint8_t* row, uint32_t width, std::vector<uint32_t>& out) {
    out.clear();
    bool black = false;
    for (uint32_t x = 0; x < width; ++x) {
        // A 1 bit is white, hence the negation. The row 11000111 is black in columns 2 to 4 and
        // gives 2, 5, then 8, 8, 8.
        const bool b = !((row[x >> 3] >> (7 - (x & 7))) & 1);
        if (b != black) {
            out.push_back(x);
            black = b;
        }
    }
    // Row stops its search at the first sentinel at the latest, may step one further to match the
    // colour, and reads one more for b2. That makes three.
    out.insert(out.end(), {width, width, width});
}

} // namespace

G4Encoder::G4Encoder(uint32_t width, Sink sink)
    : m_width(width), m_sink(std::move(sink)), m_ref{width, width, width} {}

// Appends the low `bits` bits of code, which must have no higher bits set. Whole bytes move to
// m_out at once, so fewer than 8 bits stay pending between calls: 3 pending and 13 new ones give
// two bytes and nothing left over.
void G4Encoder::Put(uint32_t code, int bits) {
    m_bits = (m_bits << bits) | code;
    m_count += bits;
    while (m_count >= 8) {
        m_count -= 8;
        m_out.push_back(static_cast<uint8_t>(m_bits >> m_count));
    }
    m_bits &= (uint64_t(1) << m_count) - 1;
}

// Writes a run as make-up codes for the multiples of 64 and one terminating code for the rest. A
// run of 3000 becomes 2560, 384 and 56. The terminating code is written even when the rest is 0,
// since it is what ends the run.
void G4Encoder::PutRun(uint32_t run, bool black) {
    while (run > 2560) {
        Put(kExtendedMakeup.back().bits, kExtendedMakeup.back().length);
        run -= 2560;
    }
    if (run >= 64) {
        // The loop above leaves at most 2560, so m - 28 stays within the 13 extended codes; m = 28
        // is 1792, their first entry.
        const uint32_t m = run / 64; // 1 .. 40
        const Code c =
            m <= 27 ? (black ? kBlackMakeup : kWhiteMakeup)[m - 1] : kExtendedMakeup[m - 28];
        Put(c.bits, c.length);
        run %= 64;
    }
    const Code c = (black ? kBlackTerm : kWhiteTerm)[run];
    Put(c.bits, c.length);
}

bool G4Encoder::Row(const uint8_t* row) {
    Changes(row, m_width, m_cur);
    const int64_t width = m_width;
    // Starting before column 0 lets a change in column 0 itself count as lying to the right of a0.
    int64_t a0 = -1;
    bool black = false; // a0's colour
    size_t ca = 0, cb = 0;
    while (a0 < width) {
        // Both indexes only move forward, as a0 grows with every step. The sentinels stop them,
        // because a0 is below the width here.
        while (int64_t(m_cur[ca]) <= a0)
            ++ca;
        while (int64_t(m_ref[cb]) <= a0)
            ++cb;
        // b1 has the colour opposite to a0's: changes to black sit at even
        // positions of the list.
        const size_t kb = cb + ((cb % 2 == 0) == black ? 1 : 0);
        const int64_t a1 = m_cur[ca], b1 = m_ref[kb], b2 = m_ref[kb + 1];
        if (b2 < a1) {
            // The run above ends before this line changes, so a0 moves under b2 and keeps its
            // colour. For a white line of width 8 below changes at 4 and 6, this step goes to 6
            // and a V0 then reaches the end.
            Put(kPass.bits, kPass.length);
            a0 = b2;
        } else if (std::llabs(a1 - b1) <= 3) {
            // With a1 = 10 and b1 = 12 the index is 1, the code for two columns to the left.
            const Code c = kVertical[size_t(a1 - b1 + 3)];
            Put(c.bits, c.length);
            a0 = a1;
            black = !black;
        } else {
            // Two runs are coded together, so the colour at a2 is a0's again and `black` stays as
            // it is. The first run of a line is counted from column 0, leaving out the imaginary
            // pixel.
            const int64_t a2 = m_cur[ca + 1];
            Put(kHorizontal.bits, kHorizontal.length);
            PutRun(uint32_t(a1 - (a0 < 0 ? 0 : a0)), black);
            PutRun(uint32_t(a2 - a1), !black);
            a0 = a2;
        }
    }
    // This line's changes become the reference; the old list is only reused as storage, since
    // Changes clears it.
    m_ref.swap(m_cur);
    return m_out.size() < 4096 || Flush();
}

// Having nothing to send counts as success. The bytes are dropped even if the sink fails, so a
// false result means the stream is incomplete. Bits short of a full byte stay pending.
bool G4Encoder::Flush() {
    const bool ok = m_out.empty() || m_sink(m_out.data(), m_out.size());
    m_out.clear();
    return ok;
}

bool G4Encoder::Finish() {
    // EOFB: two EOLs.
    Put(1, 12);
    // Each EOL is eleven zeros and a one.
    Put(1, 12);
    if (m_count > 0)
        Put(0, 8 - m_count);
    return Flush();
}

} // namespace imageio
