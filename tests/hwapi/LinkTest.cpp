// libscankit reaches the string library through STR_LoadString alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace {

// Dynamic symbols of a library (nm's last column); false when nm failed.
bool DynamicSymbols(const std::string& options, const std::string& library,
                    std::set<std::string>* symbols) {
    // The single quotes keep a library path with spaces as one shell argument, and nm's own error
    // text is dropped so that only symbol lines reach the pipe.
    const std::string command = "nm -D " + options + " '" + library + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string field, last;
        // The number of columns varies: an undefined symbol has no address before its type letter.
        // Keeping the last field finds the name in either form.
        while (fields >> field) {
            last = field;
        }
        // Versioned names ("foo@GLIBC_2.2.5") compare by their base name.
        const std::size_t at = last.find('@');
        if (!last.empty()) {
            // Without an '@', at is npos and substr keeps the whole name; "foo@@V1" is cut at its
            // first '@' to "foo".
            symbols->insert(last.substr(0, at));
        }
    }
    return pclose(pipe) == 0;
}

TEST(LibraryLink, ScankitImportsOnlyStrLoadStringFromScantext) {
    if (std::system("nm --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "nm is not available";
    }
    std::set<std::string> imported, provided;
    ASSERT_TRUE(DynamicSymbols("--undefined-only", SCANKIT_LIB_FILE, &imported));
    ASSERT_TRUE(DynamicSymbols("--defined-only", SCANTEXT_LIB_FILE, &provided));
    std::set<std::string> fromScantext;
    for (const std::string& s : imported) {
        if (provided.count(s) != 0) {
            fromScantext.insert(s);
        }
    }
    // Equality checks both directions: a second shared name fails, and so does an empty set.
    EXPECT_EQ(fromScantext, std::set<std::string>{"STR_LoadString"});
}

} // namespace
