// The gamma file: the three 12-bit-to-8-bit maps of the scanner as text.
//
//   ;Gamma Data (idx, red, green, blue)
//   0	0	0	0
//   ...
//   4095	255	255	255
//
// Reading is tolerant: the file is taken in pieces of at most 79
// characters (a longer line is read as several lines); leading white space
// is skipped; empty lines and lines starting with ';' are comments; a line
// must start with four integers (decimal, 0x hex or leading-0 octal, any
// white space between them), else it is skipped; an index outside 0..4095
// is skipped; the low 8 bits of each value are stored. Reading ends after
// index 4095 or at the end of the file. Entries the file does not give are
// 0. Bad input never fails the read.
#pragma once

#include <cstdint>
#include <cstdio>

namespace chipdrv {

constexpr uint32_t kGammaEntries = 4096;
// Red, green, blue, back to back.
using GammaTables = uint8_t[3][kGammaEntries];

constexpr const char* kGammaFileHeader = ";Gamma Data (idx, red, green, blue)\n";

// Clears `tables`, then reads entries from `file` as described above.
void ParseGammaStream(std::FILE* file, GammaTables& tables);
// Parses one line (or piece of a line); true and the four numbers when it
// is a data line with an index in range.
bool ParseGammaLine(const char* line, uint32_t& index, uint8_t& red, uint8_t& green, uint8_t& blue);
// Writes the header and the 4096 data lines; false on a write error.
bool WriteGammaStream(std::FILE* file, const GammaTables& tables);
// Replaces the file at `path` with the tables as a whole: a writer killed
// or a disk filled half-way leaves the old file, never a cut one (whose
// missing entries would read as 0, a black gamma map). A symbolic link at
// `path` is replaced itself, its target untouched. False on failure.
bool ReplaceGammaFile(const char* path, const GammaTables& tables);

} // namespace chipdrv
