/*
 * Turns the name or the text of a scenario into a Scenario value, or into nothing plus an error
 * message. Load tries the built-in names first, otherwise reads a small regular file and hands its
 * text to Parse. Parse starts from a built-in and feeds one key at a time to Apply, which checks
 * the range and writes the field; later lines therefore overwrite earlier ones. A rejected line
 * discards the whole Scenario, so the helpers may leave it half changed when they return false.
 * The number parsers accept a value only if all of its text is consumed.
 */
#include "sim/Scenario.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// Inclusive limit: a file of exactly 65,536 bytes still loads. It bounds the buffer that Load
// allocates before reading.
constexpr size_t kMaxFileBytes = 64 * 1024;

// Returns an empty string when the text is blank, because both indexes then meet. Parse relies on
// it to drop the carriage return of files with CRLF line ends, since getline removes only the
// newline.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    // The cast matters: isspace is undefined for a negative char, which bytes above 127 can be
    // where char is signed.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whole-text numbers, independent of the locale ("0x" hexadecimal allowed
// for integers, as register values are often written that way).
bool ToInt(const std::string& v, long long lo, long long hi, long long& out) {
    if (v.empty())
        return false;
    const char* b = v.data();
    const char* e = v.data() + v.size();
    bool neg = false;
    // The sign is taken off by hand because the magnitude is parsed as unsigned, and because the
    // hexadecimal prefix must be looked for after it.
    if (*b == '-' || *b == '+') {
        neg = *b == '-';
        ++b;
    }
    int base = 10;
    // More than two characters are required, so a bare "0x" stays decimal; parsing then stops at
    // the x and the text is rejected.
    if (e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
        base = 16;
        b += 2;
    }
    // Refuses a sign with nothing after it and a second sign such as "+-5" or "0x-5".
    if (b == e || *b == '-' || *b == '+')
        return false;
    unsigned long long x = 0;
    const auto r = std::from_chars(b, e, x, base);
    // The cap of 2^62 keeps both the cast to signed and the negation below within range. Text too
    // large even for 64 bits is already reported through r.ec.
    if (r.ec != std::errc() || r.ptr != e || x > (1ULL << 62))
        return false;
    // For "-0x10" neg is set, the base becomes 16 and x is 16, so s is -16 and the range test sees
    // the signed value.
    const long long s = neg ? -static_cast<long long>(x) : static_cast<long long>(x);
    if (s < lo || s > hi)
        return false;
    out = s;
    return true;
}

bool ToReal(const std::string& v, double lo, double hi, double& out) {
    if (v.empty())
        return false;
    const char* b = v.data();
    // from_chars takes a leading minus but not a plus, so the plus is skipped here.
    if (*b == '+')
        ++b;
    double x = 0;
    const auto r = std::from_chars(b, v.data() + v.size(), x);
    // from_chars also understands "inf" and "nan". A NaN would slip past both range comparisons,
    // as these are false for it, hence the separate isfinite test.
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(x) || x < lo ||
        x > hi)
        return false;
    out = x;
    return true;
}

// Accepts whatever ToInt reads as 0 or 1; words such as "yes" or "true" are rejected.
bool ToFlag(const std::string& v, bool& out) {
    long long x = 0;
    if (!ToInt(v, 0, 1, x))
        return false;
    out = x != 0;
    return true;
}

// The caller's bounds must fit in an int, since the narrowing below relies on the range check
// alone.
bool ToCount(const std::string& v, long long lo, long long hi, int& out) {
    long long x = 0;
    if (!ToInt(v, lo, hi, x))
        return false;
    out = static_cast<int>(x);
    return true;
}

// Writes chip type, model id, vendor and description together, overwriting values set earlier.
// Callers that want to keep an explicit identity have to save it first.
void UseChip(Scenario& s, uint8_t chipType) {
    s.chipType = chipType;
    if (chipType == 4) {
        s.modelId = 7;
        s.vendor = "Orvane";
        s.description = "Orvane Velmora M50C";
    } else {
        s.modelId = 6;
        s.vendor = "National Semiconductor";
        s.description = "LM9831 USB Scanner";
    }
}

// The defaults of the realistic built-ins: a plain office scanner.
void UseRealism(Scenario& s) {
    // Fields not assigned here keep the values of a default Realism, for example no hot column, no
    // row offsets and a white lid.
    Scenario::Realism& r = s.realism;
    s.noise = 0; // the counter-based noise replaces the repeating table
    r.readNoise = 8;
    r.shotNoise = 30;
    r.prnu = 0.05;
    r.darkSpread = 20;
    r.hotPixels = 3;
    r.deadPixels = 2;
    r.lampFalloff = 0.10;
    r.dust = 6;
    r.scratch = true;
    r.mtf = 0.35;
    r.flare = 0.02;
    r.flareRadius = 0.25;
    // Stored directly, without the scaling that ParseCrosstalk applies, so each row must already
    // sum to 1, as in 0.92 + 0.06 + 0.02.
    const double m[3][3] = {{0.92, 0.06, 0.02}, {0.05, 0.90, 0.05}, {0.02, 0.07, 0.91}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.crosstalk[i][j] = m[i][j];
    r.exposure = true;
    r.sublineTiming = true;
    r.resumeError = 0.15;
    r.backlash = 0.10;
    r.usbRate = 1000;
    r.srgbDocument = true;
}

bool ParseCrosstalk(const std::string& value, double (&m)[3][3]) {
    std::vector<double> v;
    size_t at = 0;
    // The test is "at <= size" so that a trailing comma yields one more, empty item, which ToReal
    // refuses. An empty value fails the same way on its first pass.
    while (at <= value.size()) {
        size_t comma = value.find(',', at);
        if (comma == std::string::npos)
            comma = value.size();
        double x = 0;
        if (!ToReal(Trim(value.substr(at, comma - at)), 0.0, 1.0, x))
            return false;
        v.push_back(x);
        at = comma + 1;
    }
    // Short form: 0.1 puts 0.8 on the diagonal and 0.1 elsewhere, so each row sums to 1. The limit
    // of 0.3 keeps the diagonal at 0.4 or more, still the largest entry of its row.
    if (v.size() == 1) {
        if (v[0] > 0.3)
            return false;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m[i][j] = i == j ? 1.0 - 2.0 * v[0] : v[0];
        return true;
    }
    if (v.size() != 9)
        return false;
    for (int i = 0; i < 3; ++i) {
        // Each row is scaled to sum 1, so a neutral light level is kept: 0.9, 0.3, 0 has the sum
        // 1.2 and becomes 0.75, 0.25, 0. Requiring a sum above 0.5 keeps the division well away
        // from zero.
        const double sum = v[size_t(3 * i)] + v[size_t(3 * i + 1)] + v[size_t(3 * i + 2)];
        if (!(sum > 0.5))
            return false;
        for (int j = 0; j < 3; ++j)
            m[i][j] = v[size_t(3 * i + j)] / sum;
    }
    return true;
}

// "<ms>:<code>[/<hold ms>]" items separated by commas.
bool ParseButtons(const std::string& value, std::vector<Scenario::ButtonPress>& out) {
    // A second "buttons" line replaces the presses of the first instead of adding to them.
    out.clear();
    size_t at = 0;
    while (at <= value.size()) {
        size_t comma = value.find(',', at);
        if (comma == std::string::npos)
            comma = value.size();
        const std::string item = Trim(value.substr(at, comma - at));
        const size_t colon = item.find(':');
        if (colon == std::string::npos)
            return false;
        // Searched from the colon on, so a slash before it ends up in the time field and fails
        // there as a bad number.
        const size_t slash = item.find('/', colon);
        Scenario::ButtonPress b;
        long long code = 0;
        // "500:0x10/200" gives atMs 500, code 16 and holdMs 200. Without a slash the third test is
        // skipped and holdMs keeps its default of 600.
        if (!ToReal(Trim(item.substr(0, colon)), 0.0, 1e9, b.atMs) ||
            !ToInt(Trim(item.substr(colon + 1, slash == std::string::npos ? std::string::npos
                                                                          : slash - colon - 1)),
                   0, 255, code) ||
            (slash != std::string::npos &&
             !ToReal(Trim(item.substr(slash + 1)), 1.0, 1e9, b.holdMs)))
            return false;
        b.code = uint8_t(code);
        out.push_back(b);
        if (out.size() > 1000)
            return false;
        at = comma + 1;
    }
    return !out.empty();
}

// Applies one key; false for an unknown key or a bad value.
bool Apply(Scenario& s, const std::string& key, const std::string& value,
           const std::string& baseDir, bool& vendorSet, bool& descriptionSet, bool& modelSet) {
    // Scratch results for keys whose field type differs from what the parsers write; they are
    // copied to the field only after the parse succeeded.
    long long i = 0;
    double r = 0;
    bool f = false;
    Scenario::Realism& z = s.realism;
    if (key == "chip") {
        const std::string v = Lower(value);
        if (v == "lm9831" || v == "3")
            UseChip(s, 3);
        else if (v == "lm9832" || v == "4")
            UseChip(s, 4);
        else
            return false;
        return true;
    }
    if (key == "model_id") {
        if (!ToInt(value, 0, 7, i))
            return false;
        s.modelId = static_cast<uint8_t>(i);
        modelSet = true;
        return true;
    }
    if (key == "vendor") {
        s.vendor = value;
        vendorSet = true;
        // The empty text is already stored at this point, which does no harm because Parse drops
        // the Scenario on false.
        return !value.empty();
    }
    if (key == "description") {
        s.description = value;
        descriptionSet = true;
        return !value.empty();
    }
    if (key == "document") {
        if (value.empty())
            return false;
        // Any spelling of the word is stored in lower case, as Parse later compares the field with
        // "chart" exactly. A file of that name can still be reached as "./chart".
        if (Lower(value) == "chart")
            s.document = "chart";
        else if (value[0] == '/' || baseDir.empty())
            s.document = value;
        else
            s.document = baseDir + "/" + value;
        return true;
    }
    if (key == "document_encoding") {
        const std::string v = Lower(value);
        if (v != "srgb" && v != "linear")
            return false;
        z.srgbDocument = v == "srgb";
        return true;
    }
    if (key == "doc_offset_x")
        return ToReal(value, -20.0, 20.0, s.docOffsetX);
    if (key == "doc_offset_y")
        return ToReal(value, -20.0, 20.0, s.docOffsetY);
    if (key == "doc_skew")
        return ToReal(value, -45.0, 45.0, s.docSkewDegrees);
    if (key == "lid") {
        const std::string v = Lower(value);
        if (v != "white" && v != "black")
            return false;
        z.blackLid = v == "black";
        return true;
    }
    if (key == "edge_shadow")
        return ToReal(value, 0.0, 1.0, z.edgeShadow);
    if (key == "edge_shadow_width")
        return ToReal(value, 0.001, 1.0, z.edgeShadowWidth);
    if (key == "seed") {
        if (!ToInt(value, 0, 0xFFFFFFFFLL, i))
            return false;
        s.seed = static_cast<uint32_t>(i);
        return true;
    }
    if (key == "noise")
        return ToReal(value, 0.0, 1000.0, s.noise);
    if (key == "warmup_ms") {
        if (!ToInt(value, 0, 600000, i))
            return false;
        s.warmupMs = static_cast<uint32_t>(i);
        return true;
    }
    if (key == "line_separation")
        return ToCount(value, -64, 64, s.lineSeparation);
    if (key == "home_sensor")
        return ToCount(value, 1, 2, s.homeSensor);
    if (key == "steps_per_inch")
        return ToCount(value, 100, 2400, s.stepsPerInch);
    if (key == "feeder_sheets")
        return ToCount(value, 0, 100000, s.feederSheets);
    if (key == "crystal") {
        if (!ToReal(value, 1e6, 200e6, r))
            return false;
        s.crystalHz = r;
        return true;
    }
    // Realism.
    if (key == "read_noise")
        return ToReal(value, 0.0, 2000.0, z.readNoise);
    if (key == "shot_noise")
        return ToReal(value, 0.0, 2000.0, z.shotNoise);
    if (key == "prnu")
        return ToReal(value, 0.0, 0.5, z.prnu);
    if (key == "dark_spread")
        return ToReal(value, 0.0, 2000.0, z.darkSpread);
    if (key == "hot_pixels")
        return ToCount(value, 0, 1000, z.hotPixels);
    if (key == "dead_pixels")
        return ToCount(value, 0, 1000, z.deadPixels);
    // The upper bound follows the sensor size, 5409 for the default 5410 pixels, because Sensor
    // uses the number as an index into its per-pixel arrays. A value of -1 means no such column.
    if (key == "hot_column")
        return ToCount(value, -1, s.sensorPixels - 1, z.hotColumn);
    if (key == "dead_column")
        return ToCount(value, -1, s.sensorPixels - 1, z.deadColumn);
    if (key == "lamp_falloff")
        return ToReal(value, 0.0, 0.9, z.lampFalloff);
    if (key == "dust")
        return ToCount(value, 0, 1000, z.dust);
    if (key == "scratch")
        return ToFlag(value, z.scratch);
    // Zero is excluded because the blur width depends on the logarithm of this value: at 0.01,
    // sqrt(-2 ln 0.01) / pi is about 0.97 pixels, while at 0 it would be infinite.
    if (key == "mtf")
        return ToReal(value, 0.01, 1.0, z.mtf);
    if (key == "flare")
        return ToReal(value, 0.0, 0.5, z.flare);
    if (key == "flare_radius")
        return ToReal(value, 0.02, 2.0, z.flareRadius);
    if (key == "crosstalk")
        return ParseCrosstalk(value, z.crosstalk);
    if (key == "exposure")
        return ToFlag(value, z.exposure);
    if (key == "subline_timing")
        return ToFlag(value, z.sublineTiming);
    if (key == "resume_error")
        return ToReal(value, 0.0, 10.0, z.resumeError);
    if (key == "backlash")
        return ToReal(value, -10.0, 10.0, z.backlash);
    if (key == "red_row_offset")
        return ToReal(value, -10.0, 10.0, z.rowOffset[0]);
    if (key == "green_row_offset")
        return ToReal(value, -10.0, 10.0, z.rowOffset[1]);
    if (key == "blue_row_offset")
        return ToReal(value, -10.0, 10.0, z.rowOffset[2]);
    if (key == "buttons")
        return ParseButtons(value, s.buttons);
    if (key == "usb_rate")
        return ToReal(value, 0.0, 1e9, z.usbRate);
    // Faults.
    if (key == "fail_after_bytes") {
        // Goes through the 64-bit scratch value because the limit of 2^40 does not fit the int
        // that ToCount writes.
        if (!ToInt(value, -1, (1LL << 40), i))
            return false;
        s.faults.failAfterBytes = i;
        return true;
    }
    if (key == "wrong_chip_type")
        return ToCount(value, -1, 255, s.faults.wrongChipType);
    if (key == "truncate_after_lines") {
        if (!ToInt(value, -1, (1LL << 40), i))
            return false;
        s.faults.truncateAfterLines = i;
        return true;
    }
    // The remaining keys are plain switches, so only the target is chosen here. A key that matches
    // none leaves the pointer null, and this is how unknown keys are detected.
    bool* flag = nullptr;
    if (key == "short_transfer")
        flag = &s.faults.shortInsteadOfFail;
    else if (key == "read_returns_zero")
        flag = &s.faults.readReturnsZero;
    else if (key == "no_data_ever")
        flag = &s.faults.noDataEver;
    else if (key == "stalled_read")
        flag = &s.faults.stalledRead;
    else if (key == "never_home")
        flag = &s.faults.neverHome;
    else if (key == "disappeared")
        flag = &s.faults.disappeared;
    else if (key == "lamp_never_warm")
        flag = &s.faults.lampNeverWarm;
    else if (key == "memory_write_fails")
        flag = &s.faults.memoryWriteFails;
    if (!flag || !ToFlag(value, f))
        return false;
    *flag = f;
    return true;
}

// Callers may pass a null pointer when they do not want the message.
void SetError(std::string* error, const std::string& text) {
    if (error)
        *error = text;
}

} // namespace

bool Scenario::Realism::ImageEffects() const {
    // The matrix is compared exactly with the identity. That works for neutral settings, since
    // "crosstalk=0" produces exact ones and zeros.
    bool matrix = false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            matrix = matrix || crosstalk[i][j] != (i == j ? 1.0 : 0.0);
    // Columns count from 0 up because -1 means none, and backlash and row offsets are tested
    // against zero because they may be negative. Dust, scratch, lid colour, edge shadow and USB
    // rate are not consulted, so setting just those still returns false.
    return readNoise > 0 || shotNoise > 0 || prnu > 0 || darkSpread > 0 || hotPixels > 0 ||
           deadPixels > 0 || hotColumn >= 0 || deadColumn >= 0 || lampFalloff > 0 || mtf < 1.0 ||
           flare > 0 || matrix || exposure || sublineTiming || resumeError > 0 || backlash != 0 ||
           rowOffset[0] != 0 || rowOffset[1] != 0 || rowOffset[2] != 0 || srgbDocument;
}

std::optional<Scenario> Scenario::BuiltIn(const std::string& name) {
    // The "ideal" names keep the member defaults, including a noise of 6 and a Realism without
    // effects; only the plain chip names go on to UseRealism.
    Scenario s;
    const std::string n = Lower(name);
    if (n == "lm9831" || n == "ideal")
        UseChip(s, 3);
    else if (n == "lm9832" || n == "ideal-lm9832")
        UseChip(s, 4);
    else
        return std::nullopt;
    if (n == "lm9831" || n == "lm9832")
        UseRealism(s);
    s.name = n;
    return s;
}

std::optional<Scenario> Scenario::Parse(const std::string& text, const std::string& baseDir,
                                        std::string* error) {
    // The dereference relies on BuiltIn knowing this name; renaming that built-in means changing
    // it here too.
    Scenario s = *BuiltIn("lm9831");
    bool vendorSet = false, descriptionSet = false, modelSet = false;
    uint8_t chipBefore = s.chipType;
    std::istringstream in(text);
    std::string line;
    bool first = true;
    int lineNo = 0;
    // Captures lineNo by reference, so the message carries the line being handled at the time of
    // the call. Blank and comment lines are counted as well, which makes the number match a text
    // editor.
    auto fail = [&](const std::string& why) {
        SetError(error, "line " + std::to_string(lineNo) + ": " + why);
        return std::nullopt;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        line = Trim(line);
        // Comments are recognised only at the start of a line; a '#' further on remains part of
        // the value.
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        // Splits at the first equals sign, so a value may itself contain more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            return fail("not a key=value line");
        const std::string key = Lower(Trim(line.substr(0, eq)));
        const std::string value = Trim(line.substr(eq + 1));
        // "base" picks the built-in the file starts from; only as its
        // first key, so no earlier line is silently overridden.
        const bool wasFirst = first;
        first = false;
        if (key == "base") {
            auto base = BuiltIn(value);
            if (!wasFirst)
                return fail("base must be the first key");
            if (!base)
                return fail("unknown base scenario '" + value + "'");
            s = *base;
            chipBefore = s.chipType;
            continue;
        }
        // A later "chip" line resets identity defaults that were not given.
        const uint8_t modelBefore = s.modelId;
        // Copied before Apply because a chip line overwrites all three identity fields. After
        // "model_id=2", switching to "chip=lm9832" first sets 7, then the saved 2 is put back,
        // while the vendor becomes that of the new chip.
        const std::string vendorBefore = s.vendor, descriptionBefore = s.description;
        if (!Apply(s, key, value, baseDir, vendorSet, descriptionSet, modelSet))
            return fail("bad value or unknown key '" + key + "'");
        if (s.chipType != chipBefore) {
            if (modelSet)
                s.modelId = modelBefore;
            if (vendorSet)
                s.vendor = vendorBefore;
            if (descriptionSet)
                s.description = descriptionBefore;
            chipBefore = s.chipType;
        }
    }
    // Checked after the last line because doc_skew may come before the document key. This message
    // therefore names no line.
    if (s.docSkewDegrees != 0 && s.document == "chart") {
        SetError(error, "doc_skew needs a bitmap document");
        return std::nullopt;
    }
    return s;
}

std::optional<Scenario> Scenario::Load(const std::string& nameOrPath, std::string* error) {
    // Built-in names win over files, in any letter case. A file called lm9831 has to be given with
    // a path, such as "./lm9831".
    if (auto builtIn = BuiltIn(nameOrPath))
        return builtIn;
    if (nameOrPath.empty()) {
        SetError(error, "empty scenario name");
        return std::nullopt;
    }
    // Non-blocking and only a regular file: a FIFO or device named as a
    // scenario must never hang or stream into the simulator.
    const int fd = ::open(nameOrPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        SetError(error, nameOrPath + ": cannot open (no built-in of that name)");
        return std::nullopt;
    }
    struct stat st {};
    // fstat examines the descriptor already open, so the checks apply to the very file that is
    // read below, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        uint64_t(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        SetError(error, nameOrPath + ": not a regular file of at most 64 KB");
        return std::nullopt;
    }
    std::string text(size_t(st.st_size), '\0');
    size_t got = 0;
    // read may deliver fewer bytes than asked for, so the loop continues from where the last call
    // ended.
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    // If the file shrank after fstat, this cuts off the unused zero bytes, which the NUL check
    // below would otherwise report.
    text.resize(got);
    if (text.find('\0') != std::string::npos) {
        SetError(error, nameOrPath + ": holds a NUL byte");
        return std::nullopt;
    }
    const size_t slash = nameOrPath.rfind('/');
    // A bare file name gives ".", so "document=a.bmp" becomes "./a.bmp"; for "cfg/a.ini" the
    // directory is "cfg".
    const std::string dir = slash == std::string::npos ? "." : nameOrPath.substr(0, slash);
    std::string why;
    auto s = Parse(text, dir, &why);
    if (!s) {
        SetError(error, nameOrPath + ": " + why);
        return std::nullopt;
    }
    // Replaces the name inherited from the built-in the file started from.
    s->name = nameOrPath;
    return s;
}

} // namespace sim
