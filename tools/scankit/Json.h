// A small JSON writer for the machine-readable output of list and info:
// objects and arrays of strings, numbers and flags, written as they come.
// Texts from outside (a registry's vendor and model names) may hold any
// bytes: control characters are escaped and bytes that are no valid UTF-8
// become U+FFFD, so the document is always valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scankit_tool {

// The text as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);

class JsonWriter {
public:
    void BeginObject(const char* key = nullptr);
    void EndObject();
    void BeginArray(const char* key = nullptr);
    void EndArray();
    void String(const char* key, const std::string& value);
    void Number(const char* key, double value);
    void Integer(const char* key, int64_t value);
    void Bool(const char* key, bool value);
    void Null(const char* key);
    void StringArray(const char* key, const std::vector<std::string>& values);
    void IntegerArray(const char* key, const std::vector<int64_t>& values);
    // The document, indented by two spaces a level, with a final line end.
    std::string Text() const { return m_out + "\n"; }

private:
    void Key(const char* key);
    std::string m_out;
    std::vector<bool> m_first; // per open level: nothing written in it yet
};

} // namespace scankit_tool
