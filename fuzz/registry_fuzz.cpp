// Registry file reader and writer on arbitrary file contents: every read
// must finish cleanly, and a write must keep every value it does not touch.
#include "FuzzScratch.h"
#include "platform/Registry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

using platform::Registry;
using platform::RegRoot;
using platform::RegType;

namespace {

// The initializer runs once per process, so the environment variable is set on the first call.
// Call this before using Registry, so that lookups go to the scratch file.
std::string RegistryFile() {
    static const std::string path = [] {
        std::string file = fuzzsupport::ScratchFile("registry.reg");
        setenv("SCANKIT_REGISTRY", file.c_str(), 1);
        return file;
    }();
    return path;
}

// Outcome of one read. The bytes stay empty unless ok is true, and type is compared only between
// successful reads.
struct Query {
    bool ok;
    RegType type;
    uint32_t size;
    std::string bytes;
};

Query Read(const std::string& key, const std::string& name, uint32_t bufSize) {
    Query q{};
    // The extra byte is a guard: with bufSize 2 the buffer holds 3 bytes, so a value of exactly 2
    // bytes still leaves index 2 to check.
    std::vector<unsigned char> buf(bufSize + 1, 0xA5);
    q.size = bufSize;
    q.ok = Registry::QueryValue(RegRoot::LocalMachine, key, name, q.type, buf.data(), q.size);
    // A failed query never touches the buffer; a good one stays inside it.
    for (size_t i = q.ok ? q.size : 0; i < buf.size(); ++i) {
        if (buf[i] != 0xA5)
            std::abort();
    }
    if (q.ok)
        q.bytes.assign(reinterpret_cast<const char*>(buf.data()), q.size);
    return q;
}

// A bounded walk of the key tree.
void Collect(const std::string& key, int depth, std::vector<std::string>& keys) {
    // Depth starts at 0, so keys up to four levels down are recorded. The count is tested only on
    // entry, so one key with many subkeys can take the list past 64.
    if (depth > 3 || keys.size() > 64)
        return;
    for (const auto& sub : Registry::SubKeys(RegRoot::LocalMachine, key)) {
        const std::string child = key.empty() ? sub : key + "\\" + sub;
        if (!Registry::KeyExists(RegRoot::LocalMachine, child))
            std::abort();
        keys.push_back(child);
        Collect(child, depth + 1, keys);
    }
}

const char* const kNames[] = {"", "A", "Name", "V"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = RegistryFile();
    if (!fuzzsupport::StoreInput(file, data, size))
        return 0;

    std::vector<std::string> keys;
    Collect("", 0, keys);
    std::vector<Query> before;
    for (const auto& key : keys) {
        for (const char* name : kNames) {
            // The result is dropped: this call exercises a tiny buffer and relies on the checks
            // inside Read.
            Read(key, name, 2);
            before.push_back(Read(key, name, 256));
        }
    }
    Registry::KeyExists(RegRoot::ClassesRoot, "Fuzz");

    const std::string fuzzKey = "Software\\FuzzTarget";
    if (!Registry::SetDword(RegRoot::LocalMachine, fuzzKey, "V", static_cast<uint32_t>(size)))
        std::abort(); // the file is in a private writable directory
    const Query mine = Read(fuzzKey, "V", 4);
    // Compares the first four bytes of size in memory, which on a little-endian machine are its
    // low 32 bits: 300 gives 2C 01 00 00.
    if (!mine.ok || mine.type != RegType::Dword ||
        mine.bytes != std::string(reinterpret_cast<const char*>(&size), 4))
        std::abort();
    size_t i = 0;
    for (const auto& key : keys) {
        for (const char* name : kNames) {
            const Query after = Read(key, name, 256);
            // Both loops must visit keys and names in the same order, because i alone pairs the
            // reads.
            const Query& was = before[i++];
            // Case is ignored because the input may spell the written key differently.
            const bool touched =
                std::string(name) == "V" && strcasecmp(key.c_str(), fuzzKey.c_str()) == 0;
            if (!touched && (after.ok != was.ok || after.bytes != was.bytes ||
                             (was.ok && after.type != was.type)))
                std::abort();
        }
    }
    return 0;
}
