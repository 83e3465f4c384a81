#include "platform/Profile.h"

#include "platform/TextFile.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

namespace tf = textfile;

namespace {

// One line of an INI file, as located in the file's bytes. `end` excludes
// the line break, `next` is where the following line starts.
struct IniLine {
    enum Kind { Blank, Comment, Section, Key, Other } kind = Other;
    size_t begin = 0;
    size_t end = 0;
    size_t next = 0;
    std::string_view name;  // section name or key name, trimmed
    std::string_view value; // key value, trimmed
};

// Tells the malformed lines of a scanned file (TextFile.h's ReportLine):
// the reads skip or tolerate them, and the user has to hear why a setting
// is not taken.
void Diagnose(const std::vector<IniLine>& lines, std::string_view content, const char* file) {
    std::unordered_map<std::string, size_t> sections; // lower-case name -> line
    std::unordered_map<std::string, size_t> keys;     // "section\nkey" -> line
    std::string section;
    bool inSection = false;
    const auto lower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out)
            c = tf::LowerAscii(c);
        return out;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const IniLine& line = lines[i];
        const size_t number = i + 1;
        const std::string_view raw = content.substr(line.begin, line.end - line.begin);
        if (const char* fault = tf::LineFault(raw)) {
            tf::ReportLine(file, number, fault);
            continue;
        }
        switch (line.kind) {
        case IniLine::Blank:
        case IniLine::Comment:
            break;
        case IniLine::Other:
            tf::ReportLine(file, number,
                           tf::Trim(raw).front() == '['
                               ? "has no closing ']'; it is no section"
                               : "is neither a section, a key nor a comment");
            break;
        case IniLine::Section: {
            section = lower(line.name);
            inSection = true;
            const auto [it, first] = sections.emplace(section, number);
            if (!first)
                tf::ReportLine(file, number,
                               "repeats section [" + std::string(line.name) + "] of line " +
                                   std::to_string(it->second) +
                                   "; their keys are read as one section");
            break;
        }
        case IniLine::Key: {
            if (!inSection) {
                tf::ReportLine(file, number, "is a key before the first section; it is not read");
                break;
            }
            const auto [it, first] = keys.emplace(section + '\n' + lower(line.name), number);
            if (!first)
                tf::ReportLine(file, number,
                               "repeats key " + std::string(line.name) + " of line " +
                                   std::to_string(it->second) + "; the first is read");
            break;
        }
        }
    }
}

std::vector<IniLine> Scan(std::string_view content) {
    std::vector<IniLine> lines;
    size_t pos = 0;
    // A byte-order mark written by an editor is not part of the first line.
    if (content.substr(0, 3) == "\xEF\xBB\xBF")
        pos = 3;
    while (pos < content.size()) {
        IniLine line;
        line.begin = pos;
        size_t nl = content.find('\n', pos);
        line.next = nl == std::string_view::npos ? content.size() : nl + 1;
        line.end = nl == std::string_view::npos ? content.size() : nl;
        if (line.end > line.begin && content[line.end - 1] == '\r')
            --line.end;
        pos = line.next;
        const std::string_view t = tf::Trim(content.substr(line.begin, line.end - line.begin));
        if (t.empty()) {
            line.kind = IniLine::Blank;
        } else if (t[0] == ';') {
            line.kind = IniLine::Comment;
        } else if (t[0] == '[' && t.find(']') != std::string_view::npos) {
            line.kind = IniLine::Section;
            line.name = tf::Trim(t.substr(1, t.find(']') - 1));
        } else if (const size_t eq = t.find('='); eq != std::string_view::npos) {
            line.kind = IniLine::Key;
            line.name = tf::Trim(t.substr(0, eq));
            line.value = tf::Trim(t.substr(eq + 1));
        }
        lines.push_back(line);
    }
    return lines;
}

// Index of the first key line named `key` in any section named `section`;
// -1 when absent.
long FindKey(const std::vector<IniLine>& lines, std::string_view section, std::string_view key) {
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == IniLine::Section)
            inSection = tf::EqualsNoCase(lines[i].name, section);
        else if (inSection && lines[i].kind == IniLine::Key && tf::EqualsNoCase(lines[i].name, key))
            return static_cast<long>(i);
    }
    return -1;
}

long FindSection(const std::vector<IniLine>& lines, std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == IniLine::Section && tf::EqualsNoCase(lines[i].name, section))
            return static_cast<long>(i);
    }
    return -1;
}

// The value a reader sees: one pair of matching surrounding quotes removed;
// a zero byte ends it, as it would end the caller's C string.
std::string_view Unquote(std::string_view v) {
    v = v.substr(0, v.find('\0'));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

uint32_t CopyTruncated(std::string_view text, char* buf, uint32_t size) {
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
    return static_cast<uint32_t>(n);
}

// A list of zero-terminated names ending with an extra zero. When it does
// not fit, the last name is cut, the list still ends with two zeros and the
// result is size - 2.
uint32_t CopyList(const std::vector<std::string_view>& names, char* buf, uint32_t size) {
    if (size < 2) {
        buf[0] = 0;
        return 0;
    }
    size_t used = 0;
    const size_t room = size - 1; // the final zero
    for (const auto& name : names) {
        const size_t left = room - used;
        if (name.size() + 1 > left) {
            if (left > 0) {
                std::memcpy(buf + used, name.data(), left - 1);
                used += left - 1;
                buf[used++] = 0;
            }
            buf[used] = 0;
            return size - 2;
        }
        std::memcpy(buf + used, name.data(), name.size());
        used += name.size();
        buf[used++] = 0;
    }
    buf[used] = 0;
    return static_cast<uint32_t>(used);
}

// Names in file order, each once, compared without case as the lookups
// compare them; the set keeps a listing of many names linear.
class UniqueNames {
public:
    void Add(std::string_view name) {
        std::string folded(name);
        for (char& c : folded)
            c = tf::LowerAscii(c);
        if (m_seen.insert(std::move(folded)).second)
            m_names.push_back(name);
    }
    const std::vector<std::string_view>& Names() const { return m_names; }

private:
    std::vector<std::string_view> m_names;
    std::unordered_set<std::string> m_seen;
};

// The scanned lines of the file, its malformed ones told; `content` keeps
// the text the lines point into.
std::vector<IniLine> ScanFile(const char* file, std::string_view content) {
    std::vector<IniLine> lines = Scan(content);
    if (tf::FirstSighting(file, content))
        Diagnose(lines, content, file);
    return lines;
}

bool Load(const char* file, std::string& content, bool followLink) {
    tf::Encoding encoding;
    return file && tf::ReadText(file, content, encoding, followLink) == tf::ReadStatus::Ok;
}

bool HasLineBreak(const char* s) {
    return s && std::strpbrk(s, "\r\n") != nullptr;
}

} // namespace

int32_t Profile::GetInt(const char* section, const char* key, int32_t def, const char* file,
                        bool followLink) {
    if (!section || !key)
        return def;
    std::string content;
    if (!Load(file, content, followLink))
        return def;
    const auto lines = ScanFile(file, content);
    const long i = FindKey(lines, section, key);
    if (i < 0)
        return def;
    const std::string_view text = Unquote(lines[static_cast<size_t>(i)].value);
    // An empty value reads like a missing one (the text read gives no
    // characters); only a value that is there but not a number gives 0.
    if (text.empty())
        return def;
    size_t p = 0;
    while (p < text.size() && static_cast<unsigned char>(text[p]) <= ' ')
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
        negative = text[p++] == '-';
    uint32_t value = 0;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
        value = value * 10u + static_cast<uint32_t>(text[p] - '0'); // keeps the low 32 bits
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}

uint32_t Profile::GetString(const char* section, const char* key, const char* def, char* buf,
                            uint32_t size, const char* file, bool followLink) {
    if (!buf || size == 0)
        return 0;
    std::string content;
    const bool loaded = Load(file, content, followLink);
    const auto lines = loaded ? ScanFile(file, content) : std::vector<IniLine>{};

    if (!section || !key) {
        // Enumeration: the section names, or the key names of a section.
        UniqueNames names;
        bool inSection = false;
        for (const auto& line : lines) {
            if (line.kind == IniLine::Section) {
                if (!section)
                    names.Add(line.name);
                else
                    inSection = tf::EqualsNoCase(line.name, section);
            } else if (section && inSection && line.kind == IniLine::Key) {
                names.Add(line.name);
            }
        }
        return CopyList(names.Names(), buf, size);
    }

    const long i = FindKey(lines, section, key);
    if (i >= 0)
        return CopyTruncated(Unquote(lines[static_cast<size_t>(i)].value), buf, size);
    // The default loses its trailing blanks.
    std::string_view d = def ? def : "";
    while (!d.empty() && d.back() == ' ')
        d.remove_suffix(1);
    return CopyTruncated(d, buf, size);
}

bool Profile::WriteString(const char* section, const char* key, const char* value, const char* file,
                          bool followLink) {
    if (!section || !file || !*file)
        return false;
    // A line break would start a new line in the file and change other
    // sections and keys when it is read back.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value))
        return false;
    // Read-modify-write: without the writers' lock two processes writing
    // the same file would each replace it with their own version and lose
    // the other's keys.
    // Only a file, or a name for a new one, is written: a lock made beside
    // a directory of that name would be left behind for nothing.
    struct stat st {};
    if (stat(file, &st) == 0 && !S_ISREG(st.st_mode)) {
        tf::ReportFile(file, "is not a regular file; the setting is not saved");
        return false;
    }
    const std::string lockPath = std::string(file) + ".lock";
    const tf::FileLock lock(lockPath);
    if (!lock.Locked()) {
        // A setting that is not saved is a failure its user has to hear
        // of, with its cause (a link planted in the lock's place, a
        // directory that cannot be written, a holder that never ends).
        tf::ReportFile(file,
                       ("cannot be written: its lock file " + lockPath + " " +
                        (lock.Error() == ELOOP ? "is a symbolic link"
                         : lock.Error() != 0
                             ? std::string("cannot be opened (") + std::strerror(lock.Error()) + ")"
                             : std::string("stays locked by another process")) +
                        "; the setting is not saved")
                           .c_str());
        return false;
    }
    std::string content;
    tf::Encoding encoding;
    const auto status = tf::ReadText(file, content, encoding, followLink);
    if (status == tf::ReadStatus::Error)
        return false;
    // Written back in the encoding the file came in, never a mix of two.
    const auto replace = [&](const std::string& text) {
        if (tf::ReplaceText(file, text, encoding, followLink))
            return true;
        tf::ReportFile(file, "cannot be replaced; the setting is not saved");
        return false;
    };
    const auto lines = ScanFile(file, content);
    const std::string nl = content.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::string out;

    if (!key) {
        // A null key removes every section of that name with its lines.
        bool removed = false;
        bool dropping = false;
        size_t copied = 0;
        for (const auto& line : lines) {
            if (line.kind == IniLine::Section)
                dropping = tf::EqualsNoCase(line.name, section);
            if (dropping) {
                out.append(content, copied, line.begin - copied);
                copied = line.next;
                removed = true;
            }
        }
        if (!removed)
            return true;
        out.append(content, copied, std::string::npos);
        return replace(out);
    }

    const long found = FindKey(lines, section, key);
    if (!value) {
        // A null value removes the key.
        if (found < 0)
            return true;
        const IniLine& line = lines[static_cast<size_t>(found)];
        out = content.substr(0, line.begin) + content.substr(line.next);
        return replace(out);
    }

    if (found >= 0) {
        // The key keeps its place, its spelling and its line break.
        const IniLine& line = lines[static_cast<size_t>(found)];
        out = content.substr(0, line.begin);
        out.append(line.name);
        out += '=';
        out += value;
        out.append(content, line.end, std::string::npos);
        return replace(out);
    }

    const std::string entry = std::string(key) + "=" + value + nl;
    const long sec = FindSection(lines, section);
    if (sec >= 0) {
        // After the last non-blank line of the section.
        size_t last = static_cast<size_t>(sec);
        for (size_t i = last + 1; i < lines.size() && lines[i].kind != IniLine::Section; ++i) {
            if (lines[i].kind != IniLine::Blank)
                last = i;
        }
        const IniLine& after = lines[last];
        out = content.substr(0, after.next);
        if (after.next == 0 || content[after.next - 1] != '\n') // no break at the end
            out += nl;
        out += entry;
        out.append(content, after.next, std::string::npos);
        return replace(out);
    }

    out = content;
    if (!out.empty() && out.back() != '\n')
        out += nl;
    if (!lines.empty() && lines.back().kind != IniLine::Blank)
        out += nl;
    out += "[" + std::string(section) + "]" + nl + entry;
    return replace(out);
}

} // namespace platform
