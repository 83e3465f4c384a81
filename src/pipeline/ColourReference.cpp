/*
 * Parses a CGATS chart description into patches, each with an id, a colour in linear light and
 * CIELAB, and a rectangle in mm. Read loads the file under a size limit and hands it to Parse,
 * which splits it into lines and tokens and walks through the states from header to done. The
 * columns found when the format ends are what later rows are read by, and the chart's outline must
 * be known before the first row, as rectangles are checked against it. The first error goes
 * through Fail, which empties the result, so a caller gets a whole chart or none.
 */
#include "pipeline/ColourReference.h"

#include "platform/AsciiCase.h"
#include "platform/File.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace pipeline {

namespace {

// The chart's outline: from a hand-sized card to the largest bed.
constexpr double kMinChartMm = 10.0, kMaxChartMm = 1000.0;
// Bounds the pairwise search for duplicate names in takeFormat: 1000 names make 499,500
// comparisons at worst.
constexpr size_t kMaxFields = 1000;
constexpr size_t kMaxIdBytes = 64;

// A view into the text being parsed, valid only as long as that text; field names and patch ids
// outlive their line and are copied into strings.
struct Token {
    std::string_view text;
    bool quoted = false;
};

// The tokens of one line: blank-separated words and "quoted strings"; a #
// outside quotes starts a comment. False for an unterminated quote.
bool Tokens(std::string_view line, std::vector<Token>& out) {
    out.clear();
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
            ++i;
            continue;
        }
        if (c == '#')
            break;
        if (c == '"') {
            const size_t end = line.find('"', i + 1);
            if (end == std::string_view::npos)
                return false;
            // Empty quotes give an empty token, which still counts as a value, so the columns
            // after it keep their places.
            out.push_back({line.substr(i + 1, end - i - 1), true});
            i = end + 1;
            continue;
        }
        // A quote ends a word, so A1"x y" is two tokens. A # within a word, as in A#1, stays part
        // of it.
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
               line[i] != '\v' && line[i] != '\f' && line[i] != '"')
            ++i;
        out.push_back({line.substr(start, i - start), false});
    }
    return true;
}

bool SameWord(std::string_view a, std::string_view b) {
    return platform::EqualsNoCase(a, b);
}

// A whole token as a finite number, locale-independent.
std::optional<double> Number(std::string_view t) {
    // from_chars takes no leading plus. It does stop quietly at the first character it cannot use
    // and accepts inf and nan, which is why the end and finiteness are tested below: "12mm" and
    // "1,5" are refused.
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string Shown(std::string_view t) {
    std::string s(t.substr(0, 40));
    if (t.size() > 40)
        s += "...";
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = '?';
    return "\"" + s + "\"";
}

// Rounds to a tenth, for messages only: 12.34 shows as 12.3 mm, 210 as 210 mm.
std::string Mm(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::round(v * 10) / 10);
    return std::string(buf, r.ptr) + " mm";
}

// The fields the reader takes, their ranges, and which triple they form.
struct FieldSpec {
    const char* name;
    double lo, hi;
};
// Parse keeps a pointer to the chosen one of these three arrays and compares its address to pick
// the conversion, so they need to stay distinct objects.
constexpr std::array<FieldSpec, 3> kLab = {
    {{"LAB_L", 0, 100}, {"LAB_A", -150, 150}, {"LAB_B", -150, 150}}};
constexpr std::array<FieldSpec, 3> kXyz = {
    {{"XYZ_X", 0, 150}, {"XYZ_Y", 0, 150}, {"XYZ_Z", 0, 150}}};
constexpr std::array<FieldSpec, 3> kRgb = {
    {{"RGB_R", 0, 255}, {"RGB_G", 0, 255}, {"RGB_B", 0, 255}}};
// takeSet reads these by position into left, top, width and height; a new order here needs the
// same change there.
constexpr std::array<const char*, 4> kRect = {"PATCH_LEFT", "PATCH_TOP", "PATCH_WIDTH",
                                              "PATCH_HEIGHT"};

} // namespace

bool ColourReference::Fail(int line, std::string what) {
    m_errorLine = line;
    m_error = std::move(what);
    m_patches.clear();
    m_width = m_height = 0;
    return false;
}

bool ColourReference::Read(const std::string& path) {
    platform::File file;
    // Refuses a directory, a FIFO (without waiting for a writer) and a
    // socket; a device reads as what it gives at once.
    if (!file.Open(path, platform::File::Mode::Read))
        return Fail(0, "it cannot be opened (missing, not readable, or not a file)");
    std::string text;
    char buf[64 * 1024];
    for (;;) {
        const size_t n = file.Read(buf, sizeof buf);
        if (n == 0)
            break;
        // Checked before the append, so the text never grows past the limit, even from a source
        // whose size is unknown beforehand.
        if (text.size() + n > kMaxFileBytes)
            return Fail(0, "it is larger than a reference file can be (4 MB)");
        text.append(buf, n);
    }
    return Parse(text.data(), text.size());
}

bool ColourReference::Parse(const char* text, size_t size) {
    // Cleared at the start so that one object can read several files in turn; nothing of an
    // earlier chart survives.
    m_patches.clear();
    m_width = m_height = 0;
    m_errorLine = 0;
    m_error.clear();
    if (text == nullptr)
        size = 0;
    if (size > kMaxFileBytes)
        return Fail(0, "it is larger than a reference file can be (4 MB)");
    const std::string_view all(text ? text : "", size);

    // Header leads to Format, BetweenTables, Data and Done, one way only. Each line is read by the
    // state it falls in, and reaching the end of the text in a state other than Done is an error.
    enum class Part { Header, Format, BetweenTables, Data, Done } part = Part::Header;
    std::optional<double> width, height;
    // -1 stands for not declared, and the comparison with the real count is then skipped.
    long long declaredFields = -1, declaredSets = -1;
    int fieldsLine = 0, setsLine = 0, formatLine = 0, dataLine = 0;
    std::vector<std::string> fields;
    // Column of each field the reader takes, -1 when absent.
    std::array<int, 3> colour{-1, -1, -1};
    std::array<int, 4> rect{-1, -1, -1, -1};
    const std::array<FieldSpec, 3>* kind = nullptr;
    int idColumn = -1;
    std::unordered_set<std::string> ids;
    std::vector<Token> tokens;

    auto keywordNumber = [&](const std::vector<Token>& t, int line,
                             std::optional<double>& out) -> bool {
        if (t.size() < 2)
            return Fail(line, std::string(t[0].text) + " has no value");
        const auto v = Number(t[1].text);
        if (!v)
            return Fail(line, std::string(t[0].text) + " is " + Shown(t[1].text) +
                                  ", not a number of mm");
        if (!(*v >= kMinChartMm && *v <= kMaxChartMm))
            return Fail(line, std::string(t[0].text) + " is " + Mm(*v) + "; a chart is " +
                                  Mm(kMinChartMm) + " to " + Mm(kMaxChartMm));
        out = v;
        return true;
    };
    auto keywordCount = [&](const std::vector<Token>& t, int line, long long& out) -> bool {
        const auto v = t.size() >= 2 ? Number(t[1].text) : std::nullopt;
        // The upper bound comes before the cast, keeping the value well within long long; 12.5
        // fails the floor test.
        if (!v || *v < 0 || *v > 1e9 || *v != std::floor(*v))
            return Fail(line, std::string(t[0].text) + " is not a count");
        out = static_cast<long long>(*v);
        return true;
    };

    // Works out which columns hold what, once the format is complete.
    auto takeFormat = [&]() -> bool {
        if (declaredFields >= 0 && declaredFields != static_cast<long long>(fields.size()))
            return Fail(fieldsLine, "NUMBER_OF_FIELDS is " + std::to_string(declaredFields) +
                                        " but the data format lists " +
                                        std::to_string(fields.size()) + " fields");
        // Names match without regard to case, so LAB_L and lab_l clash. A double would leave
        // column() to pick the first one silently.
        for (size_t i = 0; i < fields.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (SameWord(fields[i], fields[j]))
                    return Fail(formatLine, "the data format lists " + fields[i] + " twice");
        auto column = [&](const char* name) {
            for (size_t i = 0; i < fields.size(); ++i)
                if (SameWord(fields[i], name))
                    return static_cast<int>(i);
            return -1;
        };
        idColumn = column("SAMPLE_ID");
        if (idColumn < 0)
            return Fail(formatLine, "the data format has no SAMPLE_ID field");
        // The order is the preference: with complete Lab and XYZ triples, Lab is used and XYZ
        // ignored. An incomplete triple is an error even next to a complete one.
        for (const auto* spec : {&kLab, &kXyz, &kRgb}) {
            std::array<int, 3> c{column((*spec)[0].name), column((*spec)[1].name),
                                 column((*spec)[2].name)};
            const int present = (c[0] >= 0) + (c[1] >= 0) + (c[2] >= 0);
            if (present == 3 && !kind) {
                kind = spec;
                colour = c;
            } else if (present > 0 && present < 3) {
                // First member found and first one missing; both exist, as present is 1 or 2. With
                // only XYZ_Y there, the message names XYZ_Y and the lacking XYZ_X.
                const int have = c[0] >= 0 ? 0 : c[1] >= 0 ? 1 : 2;
                const int lack = c[0] < 0 ? 0 : c[1] < 0 ? 1 : 2;
                return Fail(formatLine, std::string("the data format has ") +
                                            (*spec)[size_t(have)].name + " but no " +
                                            (*spec)[size_t(lack)].name);
            }
        }
        if (!kind)
            return Fail(formatLine, "the data format has no colour fields (LAB_L LAB_A LAB_B, "
                                    "XYZ_X XYZ_Y XYZ_Z or RGB_R RGB_G RGB_B)");
        for (int k = 0; k < 4; ++k) {
            rect[k] = column(kRect[k]);
            if (rect[k] < 0)
                return Fail(formatLine, std::string("the data format has no ") + kRect[k] +
                                            " field: each patch needs its rectangle on the "
                                            "chart (PATCH_LEFT PATCH_TOP PATCH_WIDTH "
                                            "PATCH_HEIGHT, mm)");
        }
        return true;
    };

    auto takeSet = [&](const std::vector<Token>& t, int line) -> bool {
        // Equal counts are what make every column index below valid for this row.
        if (t.size() != fields.size())
            return Fail(line, "the row has " + std::to_string(t.size()) +
                                  " values but the data format lists " +
                                  std::to_string(fields.size()) + " fields");
        if (m_patches.size() >= kMaxPatches)
            return Fail(line,
                        "the chart has more than " + std::to_string(kMaxPatches) + " patches");
        ColourPatch p;
        p.line = line;
        p.id = std::string(t[size_t(idColumn)].text);
        if (p.id.empty())
            return Fail(line, "the SAMPLE_ID is empty");
        // Names go into messages: printable and short.
        if (p.id.size() > kMaxIdBytes || std::any_of(p.id.begin(), p.id.end(), [](char ch) {
                // The cast matters where char is signed: bytes from 0x80 up would be negative and
                // count as control characters. As it is, UTF-8 names pass.
                return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f;
            }))
            return Fail(line, "SAMPLE_ID " + Shown(p.id) + " is no name of a patch (at most " +
                                  std::to_string(kMaxIdBytes) + " printable characters)");
        // Compared byte for byte, unlike field names: A1 and a1 are two patches.
        if (!ids.insert(p.id).second)
            return Fail(line, "SAMPLE_ID " + Shown(p.id) + " is given twice");
        double v[3];
        for (int k = 0; k < 3; ++k) {
            const FieldSpec& f = (*kind)[size_t(k)];
            const auto n = Number(t[size_t(colour[size_t(k)])].text);
            if (!n)
                return Fail(line, std::string(f.name) + " of patch " + Shown(p.id) + " is " +
                                      Shown(t[size_t(colour[size_t(k)])].text) +
                                      ", not a finite number");
            if (!(*n >= f.lo && *n <= f.hi))
                return Fail(line, std::string(f.name) + " of patch " + Shown(p.id) + " is " +
                                      Shown(t[size_t(colour[size_t(k)])].text) + ", outside " +
                                      std::to_string(int(f.lo)) + " to " +
                                      std::to_string(int(f.hi)));
            v[k] = *n;
        }
        if (kind == &kRgb) {
            for (int k = 0; k < 3; ++k)
                p.linear[k] = srgb::Decode(v[k] / 255.0);
        } else {
            // Brings XYZ from the file's scale of 100 to a scale of 1: a Y of 50 becomes 0.5. For
            // Lab these starting values are overwritten by the conversion.
            double xyz[3] = {v[0] / 100, v[1] / 100, v[2] / 100};
            if (kind == &kLab)
                cielab::XyzD50FromLab({v[0], v[1], v[2]}, xyz);
            cielab::LinearFromXyzD50(xyz[0], xyz[1], xyz[2], p.linear);
        }
        // Derived back from linear light even when the file gave Lab, so that targets of all three
        // kinds come through the same function that ColourFit::Fit applies to its predictions.
        p.lab = cielab::FromLinear(p.linear[0], p.linear[1], p.linear[2]);
        double r[4];
        for (int k = 0; k < 4; ++k) {
            const auto n = Number(t[size_t(rect[size_t(k)])].text);
            if (!n)
                return Fail(line, std::string(kRect[size_t(k)]) + " of patch " + Shown(p.id) +
                                      " is " + Shown(t[size_t(rect[size_t(k)])].text) +
                                      ", not a number of mm");
            r[k] = *n;
        }
        p.left = r[0];
        p.top = r[1];
        p.width = r[2];
        p.height = r[3];
        if (!(p.width > 0 && p.height > 0))
            return Fail(line, "patch " + Shown(p.id) + " has no area (" + Mm(p.width) + " x " +
                                  Mm(p.height) + ")");
        // Slack for sums that miss by rounding: 0.1 + 0.2 comes out just over 0.3, and a patch
        // flush with the edge must not be refused for that.
        const double eps = 1e-6;
        // width and height hold values here, because BEGIN_DATA is refused without both.
        if (p.left < -eps || p.top < -eps || p.left + p.width > *width + eps ||
            p.top + p.height > *height + eps)
            return Fail(line, "patch " + Shown(p.id) + " lies off the chart (it reaches " +
                                  Mm(p.left + p.width) + " across and " + Mm(p.top + p.height) +
                                  " down from " + Mm(p.left) + ", " + Mm(p.top) +
                                  "; the chart is " + Mm(*width) + " x " + Mm(*height) + ")");
        m_patches.push_back(std::move(p));
        return true;
    };

    int lineNo = 0;
    size_t pos = 0;
    // Stops at END_DATA: what follows that line is neither parsed nor checked.
    while (pos < all.size() && part != Part::Done) {
        size_t end = all.find('\n', pos);
        // The last line may lack its newline. A carriage return before one is a blank to Tokens,
        // so CRLF files read alike.
        if (end == std::string_view::npos)
            end = all.size();
        const std::string_view line = all.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        // Text saved as UTF-16 shows up here, its plain letters each carrying a zero byte.
        if (line.find('\0') != std::string_view::npos)
            return Fail(lineNo, "it holds a zero byte: this is not CGATS text");
        if (!Tokens(line, tokens))
            return Fail(lineNo, "a quoted text has no closing quote");
        if (tokens.empty())
            continue;
        // A quoted first token gives an empty word that matches no keyword, so a row may begin
        // with "END_DATA" as its patch name.
        const std::string_view word = tokens[0].quoted ? std::string_view() : tokens[0].text;
        switch (part) {
        case Part::Header:
        case Part::BetweenTables:
            if (SameWord(word, "BEGIN_DATA_FORMAT")) {
                if (part == Part::BetweenTables)
                    return Fail(lineNo, "a second BEGIN_DATA_FORMAT comes before BEGIN_DATA");
                part = Part::Format;
                formatLine = lineNo;
                if (tokens.size() > 1)
                    return Fail(lineNo, "the field names go on the lines after "
                                        "BEGIN_DATA_FORMAT");
            } else if (SameWord(word, "BEGIN_DATA")) {
                if (part == Part::Header)
                    return Fail(lineNo, "BEGIN_DATA comes before any BEGIN_DATA_FORMAT");
                if (!width || !height)
                    return Fail(0, std::string("it gives no ") +
                                       (!width ? "CHART_WIDTH" : "CHART_HEIGHT") +
                                       ": the chart's outline in mm, which the patches' "
                                       "rectangles are measured in");
                part = Part::Data;
                dataLine = lineNo;
            } else if (SameWord(word, "CHART_WIDTH")) {
                // Given again, a size replaces the earlier one, up to BEGIN_DATA.
                if (!keywordNumber(tokens, lineNo, width))
                    return false;
            } else if (SameWord(word, "CHART_HEIGHT")) {
                if (!keywordNumber(tokens, lineNo, height))
                    return false;
            } else if (SameWord(word, "NUMBER_OF_FIELDS")) {
                fieldsLine = lineNo;
                if (!keywordCount(tokens, lineNo, declaredFields))
                    return false;
            } else if (SameWord(word, "NUMBER_OF_SETS")) {
                setsLine = lineNo;
                if (!keywordCount(tokens, lineNo, declaredSets))
                    return false;
            } else if (SameWord(word, "END_DATA_FORMAT") || SameWord(word, "END_DATA")) {
                return Fail(lineNo, std::string(word) + " without its BEGIN");
            }
            // Any other keyword (ORIGINATOR, DESCRIPTOR, CREATED, ...) is
            // for people.
            break;
        case Part::Format:
            if (SameWord(word, "END_DATA_FORMAT")) {
                if (!takeFormat())
                    return false;
                part = Part::BetweenTables;
                break;
            }
            // Names may spread over several lines; they add up in order, and that order gives the
            // columns.
            for (const Token& t : tokens) {
                // Reaching BEGIN_DATA here means the closing keyword was left out; without this
                // test it would become a field name.
                if (t.text.empty() || SameWord(t.text, "BEGIN_DATA"))
                    return Fail(lineNo, "the data format has no END_DATA_FORMAT before this");
                if (fields.size() >= kMaxFields)
                    return Fail(lineNo, "the data format lists more than " +
                                            std::to_string(kMaxFields) + " fields");
                fields.emplace_back(t.text);
            }
            break;
        case Part::Data:
            if (SameWord(word, "END_DATA")) {
                part = Part::Done;
                break;
            }
            if (!takeSet(tokens, lineNo))
                return false;
            break;
        case Part::Done:
            break;
        }
    }
    switch (part) {
    case Part::Header:
        return Fail(0, "this is not CGATS text: it has no BEGIN_DATA_FORMAT");
    case Part::Format:
        return Fail(lineNo, "the file ends inside the data format (no END_DATA_FORMAT)");
    case Part::BetweenTables:
        return Fail(lineNo, "the file ends before BEGIN_DATA");
    case Part::Data:
        return Fail(lineNo, "the file ends inside the data (no END_DATA)");
    case Part::Done:
        break;
    }
    if (m_patches.empty())
        return Fail(dataLine, "the data hold no patches");
    // Checked only now, when the rows have been counted; a mismatch points at the declaring line.
    if (declaredSets >= 0 && declaredSets != static_cast<long long>(m_patches.size()))
        return Fail(setsLine, "NUMBER_OF_SETS is " + std::to_string(declaredSets) +
                                  " but the data hold " + std::to_string(m_patches.size()) +
                                  " patches");
    // Set last, so a non-zero size goes with a complete chart.
    m_width = *width;
    m_height = *height;
    return true;
}

} // namespace pipeline
