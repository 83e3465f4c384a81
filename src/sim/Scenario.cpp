#include "sim/Scenario.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

constexpr size_t kMaxFileBytes = 64 * 1024;

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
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

bool ToInt(const std::string& v, long long lo, long long hi, long long& out) {
    if (v.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long x = std::strtoll(v.c_str(), &end, 0);
    if (errno != 0 || end == v.c_str() || *end != '\0' || x < lo || x > hi)
        return false;
    out = x;
    return true;
}

bool ToReal(const std::string& v, double lo, double hi, double& out) {
    if (v.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    if (errno != 0 || end == v.c_str() || *end != '\0' || !std::isfinite(x) || x < lo || x > hi)
        return false;
    out = x;
    return true;
}

bool ToFlag(const std::string& v, bool& out) {
    long long x = 0;
    if (!ToInt(v, 0, 1, x))
        return false;
    out = x != 0;
    return true;
}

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

// Applies one key; false for an unknown key or a bad value.
bool Apply(Scenario& s, const std::string& key, const std::string& value,
           const std::string& baseDir, bool& vendorSet, bool& descriptionSet, bool& modelSet) {
    long long i = 0;
    double r = 0;
    bool f = false;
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
        if (Lower(value) == "chart")
            s.document = "chart";
        else if (value[0] == '/' || baseDir.empty())
            s.document = value;
        else
            s.document = baseDir + "/" + value;
        return true;
    }
    if (key == "doc_offset_x")
        return ToReal(value, -20.0, 20.0, s.docOffsetX);
    if (key == "doc_offset_y")
        return ToReal(value, -20.0, 20.0, s.docOffsetY);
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
    if (key == "line_separation") {
        if (!ToInt(value, -64, 64, i))
            return false;
        s.lineSeparation = static_cast<int>(i);
        return true;
    }
    if (key == "home_sensor") {
        if (!ToInt(value, 1, 2, i))
            return false;
        s.homeSensor = static_cast<int>(i);
        return true;
    }
    if (key == "crystal") {
        if (!ToReal(value, 1e6, 200e6, r))
            return false;
        s.crystalHz = r;
        return true;
    }
    if (key == "fail_after_bytes") {
        if (!ToInt(value, -1, (1LL << 40), i))
            return false;
        s.faults.failAfterBytes = i;
        return true;
    }
    if (key == "wrong_chip_type") {
        if (!ToInt(value, -1, 255, i))
            return false;
        s.faults.wrongChipType = static_cast<int>(i);
        return true;
    }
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
    if (!flag || !ToFlag(value, f))
        return false;
    *flag = f;
    return true;
}

} // namespace

std::optional<Scenario> Scenario::BuiltIn(const std::string& name) {
    Scenario s;
    const std::string n = Lower(name);
    if (n == "lm9831" || n == "ideal")
        UseChip(s, 3);
    else if (n == "lm9832" || n == "ideal-lm9832")
        UseChip(s, 4);
    else
        return std::nullopt;
    s.name = n;
    return s;
}

std::optional<Scenario> Scenario::Parse(const std::string& text, const std::string& baseDir) {
    Scenario s = *BuiltIn("lm9831");
    bool vendorSet = false, descriptionSet = false, modelSet = false;
    uint8_t chipBefore = s.chipType;
    std::istringstream in(text);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            return std::nullopt;
        const std::string key = Lower(Trim(line.substr(0, eq)));
        const std::string value = Trim(line.substr(eq + 1));
        // "base" picks the built-in the file starts from; only as its
        // first key, so no earlier line is silently overridden.
        const bool wasFirst = first;
        first = false;
        if (key == "base") {
            auto base = BuiltIn(value);
            if (!wasFirst || !base)
                return std::nullopt;
            s = *base;
            chipBefore = s.chipType;
            continue;
        }
        // A later "chip" line resets identity defaults that were not given.
        const uint8_t modelBefore = s.modelId;
        const std::string vendorBefore = s.vendor, descriptionBefore = s.description;
        if (!Apply(s, key, value, baseDir, vendorSet, descriptionSet, modelSet))
            return std::nullopt;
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
    return s;
}

std::optional<Scenario> Scenario::Load(const std::string& nameOrPath) {
    if (auto builtIn = BuiltIn(nameOrPath))
        return builtIn;
    if (nameOrPath.empty())
        return std::nullopt;
    std::ifstream file(nameOrPath, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text;
    char buf[4096];
    while (file.read(buf, sizeof buf) || file.gcount() > 0) {
        text.append(buf, static_cast<size_t>(file.gcount()));
        if (text.size() > kMaxFileBytes)
            return std::nullopt;
    }
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    const size_t slash = nameOrPath.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : nameOrPath.substr(0, slash);
    auto s = Parse(text, dir);
    if (s)
        s->name = nameOrPath;
    return s;
}

} // namespace sim
