/*
 * Turns a registry script into a tree of roots, keys and values, then walks that tree to write or
 * delete registry keys. Registering and unregistering both parse the whole text first, so a syntax
 * error is found before the registry is touched. A recursive-descent parser pulls tokens one at a
 * time and keeps a flag telling quoted text from bare words. Registration also checks the numbers
 * of the whole tree before its first write, because the writing step dereferences the parsed
 * number without testing it.
 */
#include "stidriver/Registrar.h"

#include "platform/Registry.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace scandev {

namespace {

using platform::Registry;
using platform::RegRoot;

// None and ForceRemove keys are treated alike on unregistration; the two differ when registering,
// where ForceRemove deletes an existing key first.
enum class Flag { None, NoRemove, ForceRemove };

struct Value {
    std::string name; // empty: the key's default value
    bool dword = false;
    // Kept as text even for a number; it is converted when the value is checked and again when it
    // is written.
    std::string data;
};

struct Key {
    std::string name;
    Flag flag = Flag::None;
    std::vector<Value> values;
    std::vector<Key> children;
};

struct Root {
    RegRoot root;
    std::vector<Key> keys;
};

// Holds a reference to the script, so the text must outlive the parser. The returned tree owns its
// strings and does not depend on either.
class Parser {
public:
    explicit Parser(const std::string& text) : m_text(text) {}

    std::optional<std::vector<Root>> Parse() {
        std::vector<Root> roots;
        for (;;) {
            auto tok = Next();
            // Next() gives no token both at the end of the text and on an unterminated quote;
            // m_error tells them apart. An empty script yields an empty list, which counts as
            // success.
            if (!tok)
                return m_error ? std::nullopt : std::optional(roots);
            Root r{};
            if (*tok == "HKCR" || *tok == "HKEY_CLASSES_ROOT")
                r.root = RegRoot::ClassesRoot;
            else if (*tok == "HKLM" || *tok == "HKEY_LOCAL_MACHINE")
                r.root = RegRoot::LocalMachine;
            else
                return std::nullopt;
            if (!Expect("{") || !Body(r.keys))
                return std::nullopt;
            roots.push_back(std::move(r));
        }
    }

private:
    // Parses keys and values up to the closing brace.
    bool Body(std::vector<Key>& keys, Key* owner = nullptr) {
        for (;;) {
            auto tok = Next();
            if (!tok)
                return false;
            // The quoted check lets a name such as '}' or 'val' be used as a key without being
            // taken for syntax.
            if (*tok == "}" && !m_quoted)
                return true;
            if (*tok == "val" && !m_quoted) {
                // Directly under a root there is no owning key, so a val entry there is refused.
                if (!owner)
                    return false;
                auto name = Next();
                if (!name)
                    return false;
                Value v;
                v.name = *name;
                if (!Expect("=") || !Data(v))
                    return false;
                owner->values.push_back(std::move(v));
                continue;
            }
            Key k;
            if (!m_quoted && (*tok == "NoRemove" || *tok == "ForceRemove")) {
                k.flag = *tok == "NoRemove" ? Flag::NoRemove : Flag::ForceRemove;
                tok = Next();
                if (!tok)
                    return false;
            }
            if (!m_quoted && (*tok == "{" || *tok == "}" || *tok == "="))
                return false;
            k.name = *tok;
            if (k.name.empty())
                return false;
            // Text after the equals sign becomes the key's default value, stored with an empty
            // name.
            if (Peek("=")) {
                Value def{};
                if (!Data(def))
                    return false;
                k.values.push_back(std::move(def));
            }
            // The nested body adds its values to k through the owner pointer. k is a local that is
            // moved into the list after that call returns, so the pointer stays valid throughout.
            if (Peek("{") && !Body(k.children, &k))
                return false;
            keys.push_back(std::move(k));
        }
    }

    // Reads a bare type letter and then a quoted text: d '30' gives dword true and data "30". An
    // unquoted 30 is refused.
    bool Data(Value& v) {
        auto type = Next();
        if (!type || m_quoted || (*type != "s" && *type != "d"))
            return false;
        v.dword = *type == "d";
        auto data = Next();
        if (!data || !m_quoted)
            return false;
        v.data = *data;
        return true;
    }

    // Consumes the next token if it is the punctuation `what`.
    bool Peek(const char* what) {
        // On a mismatch the position goes back, so the token is read again by the next call.
        const size_t mark = m_pos;
        auto tok = Next();
        if (tok && !m_quoted && *tok == what)
            return true;
        m_pos = mark;
        m_quoted = false;
        return false;
    }

    bool Expect(const char* what) {
        auto tok = Next();
        return tok && !m_quoted && *tok == what;
    }

    // Sets m_quoted for the token it returns, so callers must test the flag before reading another
    // token.
    std::optional<std::string> Next() {
        m_quoted = false;
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
        if (m_pos >= m_text.size())
            return std::nullopt;
        const char c = m_text[m_pos];
        if (c == '{' || c == '}' || c == '=') {
            ++m_pos;
            return std::string(1, c);
        }
        std::string out;
        if (c == '\'') {
            ++m_pos;
            for (;;) {
                if (m_pos >= m_text.size()) {
                    m_error = true; // unterminated text
                    return std::nullopt;
                }
                if (m_text[m_pos] == '\'') {
                    // A doubled apostrophe adds one to the text and reading goes on; a single one
                    // ends it. So 'it''s' is read as it's.
                    if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '\'') {
                        out += '\'';
                        m_pos += 2;
                        continue;
                    }
                    ++m_pos;
                    break;
                }
                out += m_text[m_pos++];
            }
            m_quoted = true;
            return out;
        }
        // The first character is already known to be no space, punctuation or apostrophe, so a
        // bare word has at least one character. An empty token can come from '' alone.
        while (m_pos < m_text.size()) {
            const char d = m_text[m_pos];
            if (std::isspace(static_cast<unsigned char>(d)) || d == '{' || d == '}' || d == '=' ||
                d == '\'')
                break;
            out += d;
            ++m_pos;
        }
        return out;
    }

    const std::string& m_text;
    size_t m_pos = 0;
    bool m_quoted = false;
    bool m_error = false;
};

// A DWORD datum: decimal, or hexadecimal with 0x.
std::optional<uint32_t> ParseDword(const std::string& text) {
    // strtoul itself would skip leading spaces and accept a sign, turning "-1" into a huge number;
    // requiring a digit first rules that out.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    // Refuses trailing text such as "30x", and 4294967296, which fits a 64-bit unsigned long but
    // not a DWORD.
    if (errno != 0 || *end != 0 || v > 0xFFFFFFFFul)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

// Works parent first and stops at the first failed write; keys written before that stay in place.
// ValidDwords must have passed for these keys.
bool Apply(RegRoot root, const std::string& parent, const std::vector<Key>& keys) {
    for (const Key& k : keys) {
        // Top-level names get no leading backslash: parent "CLSID" and name "Sub" give
        // "CLSID\Sub", while an empty parent gives just "CLSID".
        const std::string path = parent.empty() ? k.name : parent + "\\" + k.name;
        if (k.flag == Flag::ForceRemove && Registry::KeyExists(root, path))
            Registry::DeleteTree(root, path);
        if (!Registry::CreateKey(root, path))
            return false;
        for (const Value& v : k.values) {
            const bool ok = v.dword ? Registry::SetDword(root, path, v.name, *ParseDword(v.data))
                                    : Registry::SetString(root, path, v.name, v.data);
            if (!ok)
                return false;
        }
        if (!Apply(root, path, k.children))
            return false;
    }
    return true;
}

// Unlike Apply, carries on after a failure so that as much as possible is removed, and reports the
// failure at the end. A key that does not exist counts as removed.
bool Remove(RegRoot root, const std::string& parent, const std::vector<Key>& keys) {
    bool ok = true;
    for (const Key& k : keys) {
        const std::string path = parent.empty() ? k.name : parent + "\\" + k.name;
        if (k.flag == Flag::NoRemove)
            ok = Remove(root, path, k.children) && ok;
        else if (Registry::KeyExists(root, path))
            ok = Registry::DeleteTree(root, path) && ok;
    }
    return ok;
}

bool ValidDwords(const std::vector<Key>& keys) {
    for (const Key& k : keys) {
        for (const Value& v : k.values) {
            if (v.dword && !ParseDword(v.data))
                return false;
        }
        if (!ValidDwords(k.children))
            return false;
    }
    return true;
}

} // namespace

bool Registrar::Register(const std::string& script) {
    auto roots = Parser(script).Parse();
    if (!roots)
        return false;
    // A separate pass over all roots, so a bad number in the last root is found before the first
    // root is written.
    for (const Root& r : *roots) {
        if (!ValidDwords(r.keys))
            return false;
    }
    for (const Root& r : *roots) {
        if (!Apply(r.root, "", r.keys))
            return false;
    }
    return true;
}

bool Registrar::Unregister(const std::string& script) {
    auto roots = Parser(script).Parse();
    if (!roots)
        return false;
    bool ok = true;
    for (const Root& r : *roots)
        ok = Remove(r.root, "", r.keys) && ok;
    return ok;
}

// The inverse of the parser's quote handling: it's becomes it''s, which Next() reads back as it's.
// The surrounding apostrophes are left to the caller.
std::string Registrar::Quote(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

} // namespace scandev
