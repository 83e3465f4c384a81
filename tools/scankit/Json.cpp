/*
 * Builds a JSON document in one growing string, in the order the calls are made. Each value first
 * goes through Key, which adds the comma, line break, indentation and member name that its place
 * needs; a stack with one flag per open object or array tells it whether a comma is due. Begin and
 * End calls must therefore pair up, and members need a key while array elements pass null. Texts
 * are checked as UTF-8 and escaped on the way in.
 */
#include "Json.h"

#include "platform/Number.h"

#include <cmath>

namespace scankit_tool {

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when it is none (overlong
// forms, surrogates and code points past U+10FFFF are invalid).
size_t Utf8Length(const std::string& s, size_t i) {
    // char may be signed, so bytes are compared as unsigned values; otherwise 0xC2 could come out
    // negative.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n;
    uint32_t cp;
    if (c < 0x80)
        return 1;
    // The lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
    // the string.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82, then 0x20AC,
        // the euro sign.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

std::string JsonString(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = Utf8Length(text, i);
        if (n == 0) {
            // Only one byte is skipped, so decoding resumes at the next one and valid text after a
            // bad byte survives.
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// The outermost value has no open level and gets no comma or indentation. Inside a level, the flag
// is cleared by the first entry, so later ones are preceded by a comma.
void JsonWriter::Key(const char* key) {
    if (!m_first.empty()) {
        if (!m_first.back())
            m_out += ',';
        m_first.back() = false;
        m_out += '\n';
        m_out.append(2 * m_first.size(), ' ');
    }
    if (key)
        m_out += JsonString(key) + ": ";
}

void JsonWriter::BeginObject(const char* key) {
    Key(key);
    m_out += '{';
    m_first.push_back(true);
}

void JsonWriter::EndObject() {
    // Read before the pop, which uncovers the parent's flag. An empty object closes as {} on the
    // same line; otherwise the brace is indented to the parent's depth.
    const bool empty = m_first.back();
    m_first.pop_back();
    if (!empty) {
        m_out += '\n';
        m_out.append(2 * m_first.size(), ' ');
    }
    m_out += '}';
}

void JsonWriter::BeginArray(const char* key) {
    Key(key);
    m_out += '[';
    m_first.push_back(true);
}

void JsonWriter::EndArray() {
    const bool empty = m_first.back();
    m_first.pop_back();
    if (!empty) {
        m_out += '\n';
        m_out.append(2 * m_first.size(), ' ');
    }
    m_out += ']';
}

void JsonWriter::String(const char* key, const std::string& value) {
    Key(key);
    m_out += JsonString(value);
}

void JsonWriter::Number(const char* key, double value) {
    Key(key);
    // JSON has no NaN or infinity.
    m_out += std::isfinite(value) ? platform::FormatDouble(value) : "null";
}

void JsonWriter::Integer(const char* key, int64_t value) {
    Key(key);
    m_out += std::to_string(value);
}

void JsonWriter::Bool(const char* key, bool value) {
    Key(key);
    m_out += value ? "true" : "false";
}

void JsonWriter::Null(const char* key) {
    Key(key);
    m_out += "null";
}

// Written on one line without opening a level, so the elements bypass Key and place their own
// commas.
void JsonWriter::StringArray(const char* key, const std::vector<std::string>& values) {
    Key(key);
    m_out += '[';
    for (size_t i = 0; i < values.size(); ++i)
        m_out += (i ? ", " : "") + JsonString(values[i]);
    m_out += ']';
}

void JsonWriter::IntegerArray(const char* key, const std::vector<int64_t>& values) {
    Key(key);
    m_out += '[';
    for (size_t i = 0; i < values.size(); ++i)
        m_out += (i ? ", " : "") + std::to_string(values[i]);
    m_out += ']';
}

} // namespace scankit_tool
