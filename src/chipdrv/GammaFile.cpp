#include "chipdrv/GammaFile.h"

#include "platform/TextFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace chipdrv {

namespace {

// One piece of a line: fgets with an 80-byte buffer takes at most 79
// characters, so longer lines arrive in pieces.
constexpr int kPieceBuffer = 80;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// One integer the way "%i" reads it (strtol with base 0): white space, an
// optional sign, then decimal, 0x hexadecimal or leading-0 octal digits.
// Values beyond the range saturate instead of wrapping.
bool ReadInteger(const char*& p, long long& value) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(p, &end, 0);
    if (end == p)
        return false;
    value = v;
    p = end;
    return true;
}

} // namespace

bool ParseGammaLine(const char* line, uint32_t& index, uint8_t& red, uint8_t& green,
                    uint8_t& blue) {
    const char* p = line;
    while (IsBlank(*p))
        ++p;
    if (*p == 0 || *p == '\n' || *p == ';')
        return false;
    long long v[4];
    for (long long& x : v) {
        if (!ReadInteger(p, x))
            return false;
    }
    if (v[0] < 0 || v[0] >= static_cast<long long>(kGammaEntries))
        return false;
    index = static_cast<uint32_t>(v[0]);
    red = static_cast<uint8_t>(static_cast<unsigned long long>(v[1]) & 0xFF);
    green = static_cast<uint8_t>(static_cast<unsigned long long>(v[2]) & 0xFF);
    blue = static_cast<uint8_t>(static_cast<unsigned long long>(v[3]) & 0xFF);
    return true;
}

void ParseGammaStream(std::FILE* file, GammaTables& tables) {
    std::memset(tables, 0, sizeof(GammaTables));
    char piece[kPieceBuffer];
    while (std::fgets(piece, sizeof piece, file)) {
        uint32_t index = 0;
        uint8_t r = 0, g = 0, b = 0;
        if (!ParseGammaLine(piece, index, r, g, b))
            continue;
        tables[0][index] = r;
        tables[1][index] = g;
        tables[2][index] = b;
        if (index == kGammaEntries - 1)
            break;
    }
}

bool WriteGammaStream(std::FILE* file, const GammaTables& tables) {
    bool ok = std::fputs(kGammaFileHeader, file) >= 0;
    for (uint32_t i = 0; ok && i < kGammaEntries; ++i)
        ok = std::fprintf(file, "%i\t%i\t%i\t%i\n", static_cast<int>(i), tables[0][i], tables[1][i],
                          tables[2][i]) > 0;
    return ok;
}

bool ReplaceGammaFile(const char* path, const GammaTables& tables) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* memory = open_memstream(&data, &size);
    if (!memory)
        return false;
    const bool written = WriteGammaStream(memory, tables);
    const bool closed = std::fclose(memory) == 0;
    const std::string content = data ? std::string(data, size) : std::string();
    std::free(data);
    // The gamma file lives in the state directory, which the scanner group
    // may share: a link planted in its place is replaced, never written
    // through.
    return written && closed &&
           platform::textfile::ReplaceAtomically(path, content, /*followLink=*/false);
}

} // namespace chipdrv
