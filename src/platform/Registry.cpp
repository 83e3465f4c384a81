#include "platform/Registry.h"

#include "platform/Paths.h"
#include "platform/TextFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace platform {

namespace tf = textfile;

namespace {

constexpr const char* kHeader = "REGEDIT4";
constexpr const char* kDwordPrefix = "dword:";

// One line inside a key's section. A value of a type this registry does not
// handle (hex:, expandable text, ...) keeps its line verbatim, with its name
// parsed so that setting or deleting that name replaces it.
struct Line {
    enum Kind { Dword, String, OtherValue, Raw } kind = Raw;
    std::string name;
    uint32_t dword = 0;
    std::string text;
    std::string raw; // the original line, for OtherValue and Raw
    // Why the line is no value this registry reads (a comment and the
    // deletion "Name"=- are none); null for a value.
    const char* fault = nullptr;
};

struct Section {
    // Full key name with its root ("HKEY_LOCAL_MACHINE\Software\..."); empty
    // for a malformed header, whose lines are kept but never looked up.
    std::string key;
    std::string rawHeader;
    std::vector<Line> lines;
};

struct Document {
    // The header line the file had ("REGEDIT4", or the "Windows Registry
    // Editor Version 5.00" of a UTF-16 export), kept when it is rewritten.
    std::string header = kHeader;
    std::vector<std::string> preamble; // comments before the first section
    std::vector<Section> sections;
};

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = tf::LowerAscii(c);
    return out;
}

std::string_view StripBackslashes(std::string_view s) {
    while (!s.empty() && s.front() == '\\')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == '\\')
        s.remove_suffix(1);
    return s;
}

const char* RootName(RegRoot root) {
    return root == RegRoot::ClassesRoot ? "HKEY_CLASSES_ROOT" : "HKEY_LOCAL_MACHINE";
}

std::string FullKey(RegRoot root, const std::string& path) {
    const std::string_view rel = StripBackslashes(path);
    std::string full = RootName(root);
    if (!rel.empty()) {
        full += '\\';
        full += rel;
    }
    return full;
}

bool HasLineBreak(std::string_view s) {
    return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos;
}

// Parses a quoted text starting at s[pos] == '"'. regedit escapes only the
// backslash and the quote; any other backslash is kept as written, so a
// hand-edited "C:\dir" reads as typed. Returns the position after the
// closing quote, or nullopt for an unterminated text.
std::optional<size_t> ParseQuoted(std::string_view s, size_t pos, std::string& out) {
    out.clear();
    for (size_t i = pos + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"')
            return i + 1;
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out += s[i + 1];
            ++i;
            continue;
        }
        out += c;
    }
    return std::nullopt;
}

std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool ParseHexDword(std::string_view s, uint32_t& value) {
    if (s.empty() || s.size() > 8)
        return false;
    value = 0;
    for (char c : s) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
        value = (value << 4) | digit;
    }
    return true;
}

// A line of a section: "Name"=dword:xxxxxxxx, "Name"="text", @=...; other
// value types keep their line; anything else is a Raw line.
Line ParseLine(std::string_view rawLine) {
    Line line;
    line.raw = std::string(rawLine);
    const std::string_view s = tf::Trim(rawLine);
    size_t pos;
    constexpr const char* kNoValue = "is not a value";
    if (!s.empty() && s[0] == '@') {
        pos = 1;
    } else if (!s.empty() && s[0] == '"') {
        const auto end = ParseQuoted(s, 0, line.name);
        if (!end) {
            line.fault = "has a name without its closing quote";
            return line;
        }
        pos = *end;
    } else {
        if (s.empty() || s[0] != ';')
            line.fault = kNoValue;
        return line;
    }
    while (pos < s.size() && tf::IsBlank(s[pos]))
        ++pos;
    if (pos >= s.size() || s[pos] != '=') {
        line.fault = kNoValue;
        return line;
    }
    const std::string_view data = tf::Trim(s.substr(pos + 1));
    line.kind = Line::OtherValue;
    if (tf::StartsWithNoCase(data, kDwordPrefix)) {
        uint32_t value = 0;
        if (ParseHexDword(tf::Trim(data.substr(std::strlen(kDwordPrefix))), value)) {
            line.kind = Line::Dword;
            line.dword = value;
        } else {
            line.fault = "has a dword that is not 1 to 8 hex digits";
        }
    } else if (!data.empty() && data[0] == '"') {
        const auto end = ParseQuoted(data, 0, line.text);
        if (end && tf::Trim(data.substr(*end)).empty()) {
            // A stored text ends at its first zero, as REG_SZ does.
            line.text.resize(std::strlen(line.text.c_str()));
            line.kind = Line::String;
        } else {
            line.fault =
                end ? "has more after its quoted text" : "has a text without its closing quote";
        }
    } else if (!tf::StartsWithNoCase(data, "hex:") && !tf::StartsWithNoCase(data, "hex(") &&
               !data.empty() && data != "-") {
        // The binary and typed values of regedit are kept; anything else
        // is no value of any type.
        line.fault = "has a value of no known type";
    }
    if (line.kind == Line::OtherValue && (data.empty() || data == "-")) {
        line.kind = Line::Raw; // not a value, nothing to keep a name for
        line.fault = data.empty() ? "has no value after '='" : nullptr;
    }
    return line;
}

std::string FormatLine(const Line& line) {
    if (line.kind != Line::Dword && line.kind != Line::String)
        return line.raw;
    std::string out = line.name.empty() ? "@" : Quote(line.name);
    out += '=';
    if (line.kind == Line::Dword) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", line.dword);
        out += kDwordPrefix;
        out += hex;
    } else {
        out += Quote(line.text);
    }
    return out;
}

// Parses the file. Sections repeated in the file are merged into the
// first, and a value repeated within a key keeps its last setting, which is
// what importing the file would produce; the rewritten file then has one
// line per value. Malformed lines are told (TextFile.h's ReportLine) under
// the file's name `path`.
Document Parse(std::string_view content, const std::string& path) {
    Document doc;
    // Lower-case name -> index in doc.sections, and the line of its header.
    std::unordered_map<std::string, std::pair<size_t, size_t>> sectionIndex;
    // Per section: lower-case value name -> index in its lines, and the
    // line number of the setting in the file.
    std::vector<std::unordered_map<std::string, std::pair<size_t, size_t>>> valueIndex;
    Section* current = nullptr;
    std::unordered_map<std::string, std::pair<size_t, size_t>>* currentValues = nullptr;
    size_t start = 0;
    size_t number = 0;
    bool continuation = false;
    const bool diagnose = tf::FirstSighting(path, content);
    if (content.substr(0, 3) == "\xEF\xBB\xBF") // a byte-order mark from an editor
        start = 3;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string_view::npos)
            end = content.size();
        std::string_view raw = content.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        const std::string_view t = tf::Trim(raw);
        if (t.empty())
            continue;
        // One cause per line: the first found.
        bool told = false;
        const auto tell = [&](const std::string& what) {
            if (diagnose && !told)
                tf::ReportLine(path, number, what);
            told = true;
        };
        if (const char* fault = diagnose ? tf::LineFault(raw) : nullptr)
            tell(fault);
        if (t[0] == '[') {
            Section section;
            section.rawHeader = std::string(raw);
            if (t.size() >= 2 && t.back() == ']') {
                const std::string_view name = StripBackslashes(tf::Trim(t.substr(1, t.size() - 2)));
                if (tf::StartsWithNoCase(name, "HKEY_"))
                    section.key = std::string(name);
                else if (!tf::StartsWithNoCase(name, "-HKEY_")) // regedit's "delete this key"
                    tell("names no HKEY_ root key; its values are not read");
            } else {
                tell("has no closing ']'; its values are not read");
            }
            if (!section.key.empty()) {
                const std::string lower = Lower(section.key);
                const auto it = sectionIndex.find(lower);
                if (it != sectionIndex.end()) {
                    tell("repeats key [" + section.key + "] of line " +
                         std::to_string(it->second.second) + "; their values are merged");
                    current = &doc.sections[it->second.first];
                    currentValues = &valueIndex[it->second.first];
                    continue;
                }
                sectionIndex.emplace(lower, std::make_pair(doc.sections.size(), number));
            }
            doc.sections.push_back(std::move(section));
            valueIndex.emplace_back();
            current = &doc.sections.back();
            currentValues = &valueIndex.back();
            continue;
        }
        if (!current) {
            if (tf::EqualsNoCase(t, kHeader) || tf::StartsWithNoCase(t, "Windows Registry Editor"))
                doc.header = std::string(t);
            else {
                if (t[0] != ';')
                    tell("is before the first key and is neither the header nor a comment");
                doc.preamble.emplace_back(raw);
            }
            continue;
        }
        Line line = ParseLine(raw);
        // A binary value goes on over lines that end in a backslash.
        const bool continues = continuation;
        continuation = t.back() == '\\' && (continues || line.kind == Line::OtherValue);
        if (line.fault && !continues)
            tell(line.fault);
        if (line.kind != Line::Raw) {
            const std::string lower = Lower(line.name);
            const auto it = currentValues->find(lower);
            if (it != currentValues->end()) {
                tell("repeats value \"" + line.name + "\" of line " +
                     std::to_string(it->second.second) + "; the last is read");
                current->lines[it->second.first] = std::move(line);
                it->second.second = number;
                continue;
            }
            currentValues->emplace(lower, std::make_pair(current->lines.size(), number));
        }
        current->lines.push_back(std::move(line));
    }
    return doc;
}

std::string Serialize(const Document& doc) {
    std::string out = doc.header;
    out += "\n\n";
    for (const auto& line : doc.preamble)
        out += line + "\n";
    if (!doc.preamble.empty())
        out += "\n";
    for (const auto& section : doc.sections) {
        out += section.key.empty() ? section.rawHeader : "[" + section.key + "]";
        out += '\n';
        for (const auto& line : section.lines)
            out += FormatLine(line) + "\n";
        out += '\n';
    }
    return out;
}

Document Load() {
    std::string content;
    tf::Encoding encoding;
    // A missing or unreadable file is an empty registry for readers.
    const std::string path = Registry::FilePath();
    if (tf::ReadText(path, content, encoding) != tf::ReadStatus::Ok)
        return {};
    return Parse(content, path);
}

Section* FindSection(Document& doc, const std::string& fullKey) {
    for (auto& section : doc.sections) {
        if (!section.key.empty() && tf::EqualsNoCase(section.key, fullKey))
            return &section;
    }
    return nullptr;
}

Line* FindValue(Section& section, const std::string& name) {
    for (auto& line : section.lines) {
        if (line.kind != Line::Raw && tf::EqualsNoCase(line.name, name))
            return &line;
    }
    return nullptr;
}

bool IsUnder(const Section& section, const std::string& fullKey) {
    return section.key.size() > fullKey.size() && section.key[fullKey.size()] == '\\' &&
           tf::StartsWithNoCase(section.key, fullKey);
}

bool Exists(const Document& doc, const std::string& fullKey) {
    for (const auto& section : doc.sections) {
        if (section.key.empty())
            continue;
        if (tf::EqualsNoCase(section.key, fullKey) || IsUnder(section, fullKey))
            return true;
    }
    return false;
}

enum class Outcome { Fail, Unchanged, Changed };

// Read-modify-write of the file under the writers' lock.
template <class Change> bool Modify(Change change) {
    const std::string path = Registry::FilePath();
    const tf::FileLock lock(path + ".lock");
    if (!lock.Locked())
        return false;
    std::string content;
    tf::Encoding encoding;
    const auto status = tf::ReadText(path, content, encoding);
    // A file that exists but cannot be read is never replaced: that would
    // drop everything in it.
    if (status == tf::ReadStatus::Error)
        return false;
    Document doc = Parse(content, path);
    switch (change(doc)) {
    case Outcome::Fail:
        return false;
    case Outcome::Unchanged:
        return true;
    case Outcome::Changed:
        break;
    }
    // Written back in the encoding it came in, never a mix of two.
    return tf::ReplaceText(path, Serialize(doc), encoding);
}

Section& FindOrAddSection(Document& doc, const std::string& fullKey) {
    if (Section* section = FindSection(doc, fullKey))
        return *section;
    Section section;
    section.key = fullKey;
    doc.sections.push_back(std::move(section));
    return doc.sections.back();
}

bool SetValue(RegRoot root, const std::string& path, const std::string& name, Line line) {
    // A line break in a name or key would split its line and change other
    // keys when the file is read back.
    if (HasLineBreak(path) || HasLineBreak(name))
        return false;
    line.name = name;
    const std::string full = FullKey(root, path);
    if (full == RootName(root))
        return false;
    return Modify([&](Document& doc) {
        Section& section = FindOrAddSection(doc, full);
        if (Line* existing = FindValue(section, name)) {
            line.name = existing->name; // the value keeps the spelling it has
            if (existing->kind == line.kind && existing->dword == line.dword &&
                existing->text == line.text && existing->name == line.name)
                return Outcome::Unchanged;
            *existing = std::move(line);
        } else {
            section.lines.push_back(std::move(line));
        }
        return Outcome::Changed;
    });
}

} // namespace

std::string Registry::FilePath() {
    if (const char* env = std::getenv("SCANKIT_REGISTRY"); env && *env)
        return env;
    return Paths::SysconfDir() + "/scankit/registry.reg";
}

bool Registry::KeyExists(RegRoot root, const std::string& path) {
    const std::string full = FullKey(root, path);
    if (full == RootName(root))
        return true;
    return Exists(Load(), full);
}

bool Registry::QueryValue(RegRoot root, const std::string& path, const std::string& name,
                          RegType& type, void* data, uint32_t& size) {
    Document doc = Load();
    Section* section = FindSection(doc, FullKey(root, path));
    if (!section)
        return false;
    const Line* line = FindValue(*section, name);
    if (!line || (line->kind != Line::Dword && line->kind != Line::String))
        return false;
    const bool isDword = line->kind == Line::Dword;
    const uint32_t needed = isDword ? 4u : static_cast<uint32_t>(line->text.size() + 1);
    type = isDword ? RegType::Dword : RegType::String;
    if (!data) { // a size query
        size = needed;
        return true;
    }
    if (size < needed) {
        size = needed;
        return false;
    }
    if (isDword)
        std::memcpy(data, &line->dword, 4);
    else
        std::memcpy(data, line->text.c_str(), needed);
    size = needed;
    return true;
}

bool Registry::CreateKey(RegRoot root, const std::string& path) {
    if (HasLineBreak(path))
        return false;
    const std::string full = FullKey(root, path);
    if (full == RootName(root))
        return true;
    return Modify([&](Document& doc) {
        if (Exists(doc, full))
            return Outcome::Unchanged;
        FindOrAddSection(doc, full);
        return Outcome::Changed;
    });
}

bool Registry::SetDword(RegRoot root, const std::string& path, const std::string& name,
                        uint32_t value) {
    Line line;
    line.kind = Line::Dword;
    line.dword = value;
    return SetValue(root, path, name, std::move(line));
}

bool Registry::SetString(RegRoot root, const std::string& path, const std::string& name,
                         const std::string& value) {
    Line line;
    line.kind = Line::String;
    // A REG_SZ ends at its first zero.
    line.text = std::string(value.c_str());
    if (HasLineBreak(line.text))
        return false;
    return SetValue(root, path, name, std::move(line));
}

std::vector<std::string> Registry::SubKeys(RegRoot root, const std::string& path) {
    const std::string full = FullKey(root, path);
    const Document doc = Load();
    std::vector<std::string> names;
    // Names compare without case, as every lookup does; a set keeps the
    // listing linear in the number of keys.
    std::unordered_set<std::string> seen;
    for (const auto& section : doc.sections) {
        if (section.key.empty() || !IsUnder(section, full))
            continue;
        std::string_view rest = std::string_view(section.key).substr(full.size() + 1);
        rest = rest.substr(0, rest.find('\\'));
        if (!rest.empty() && seen.insert(Lower(rest)).second)
            names.emplace_back(rest);
    }
    return names;
}

bool Registry::DeleteValue(RegRoot root, const std::string& path, const std::string& name) {
    const std::string full = FullKey(root, path);
    return Modify([&](Document& doc) {
        Section* section = FindSection(doc, full);
        if (!section)
            return Outcome::Fail;
        for (auto it = section->lines.begin(); it != section->lines.end(); ++it) {
            if (it->kind != Line::Raw && tf::EqualsNoCase(it->name, name)) {
                section->lines.erase(it);
                return Outcome::Changed;
            }
        }
        return Outcome::Fail;
    });
}

bool Registry::DeleteTree(RegRoot root, const std::string& path) {
    const std::string full = FullKey(root, path);
    if (full == RootName(root))
        return false; // the roots themselves cannot be deleted
    return Modify([&](Document& doc) {
        bool removed = false;
        std::vector<Section> kept;
        kept.reserve(doc.sections.size());
        for (auto& section : doc.sections) {
            if (!section.key.empty() &&
                (tf::EqualsNoCase(section.key, full) || IsUnder(section, full))) {
                removed = true;
                continue;
            }
            kept.push_back(std::move(section));
        }
        if (!removed)
            return Outcome::Fail;
        doc.sections = std::move(kept);
        return Outcome::Changed;
    });
}

} // namespace platform
