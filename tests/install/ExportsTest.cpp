// What each shared library exports, read from its dynamic symbol table
// (nm -D) and judged against the installed headers: the public libraries
// export the functions and classes their headers declare and nothing else
// (no internal class, no instance of a standard library template); the
// private ones only their own namespace.
#include "support/Command.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::RunCommand;
using testsupport::ShellQuote;

struct Symbol {
    std::string mangled;
    std::string name; // demangled; the same as mangled for a C name
    bool cxx() const { return mangled != name; }
};

std::vector<Symbol> DynamicSymbols(const std::string& lib) {
    std::string out;
    EXPECT_EQ(RunCommand("nm -D --defined-only " + ShellQuote(lib), &out), 0) << lib;
    std::vector<Symbol> symbols;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // "<address> <type> <name>"
        const size_t last = line.rfind(' ');
        if (last == std::string::npos)
            continue;
        Symbol s{line.substr(last + 1), line.substr(last + 1)};
        int status = 0;
        const std::unique_ptr<char, decltype(&std::free)> d(
            abi::__cxa_demangle(s.mangled.c_str(), nullptr, nullptr, &status), &std::free);
        if (status == 0 && d)
            s.name = d.get();
        symbols.push_back(s);
    }
    EXPECT_FALSE(symbols.empty()) << lib;
    return symbols;
}

// The qualified name a C++ symbol belongs to: without "typeinfo for " and
// the like, and without a template's return type ("void ns::f<3>(...)").
std::string Owner(const std::string& demangled) {
    std::string n = demangled;
    for (const char* p :
         {"typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for ", "guard variable for "})
        if (n.rfind(p, 0) == 0)
            n = n.substr(std::string(p).size());
    static const std::regex returnType(R"(^[A-Za-z_][A-Za-z0-9_]* (?=[A-Za-z_]+::))");
    return std::regex_replace(n, returnType, "", std::regex_constants::format_first_only);
}

std::string Header(const std::string& name) {
    return testsupport::ReadText(std::string(SCANKIT_SOURCE_DIR) + "/include/scankit/" + name);
}

// Names declared with an export macro in the public headers: functions
// (`MACRO type Name(`) and classes (`class MACRO Name`).
std::set<std::string> Declared(const std::string& macro, bool classes) {
    std::string out;
    RunCommand("ls " + ShellQuote(std::string(SCANKIT_SOURCE_DIR) + "/include/scankit"), &out);
    const std::regex fn(macro + R"(\s+[^;(){}]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*\()");
    const std::regex cls("class\\s+" + macro + R"(\s+([A-Za-z_][A-Za-z0-9_]*))");
    std::set<std::string> names;
    std::istringstream files(out);
    for (std::string f; std::getline(files, f);) {
        const std::string text = Header(f);
        const std::regex& re = classes ? cls : fn;
        for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
            names.insert((*it)[1].str());
    }
    return names;
}

std::string Lib(const char* name) {
    return std::string(SCANKIT_BUILD_LIB_DIR) + "/" + name;
}

// A public library: its C exports are exactly the declared functions; its
// C++ exports belong to a declared class or function of `ns`.
void ExpectPublicInterface(const char* lib, const std::string& macro, const std::string& ns) {
    SCOPED_TRACE(lib);
    std::set<std::string> functions = Declared(macro, false);
    functions.erase("__attribute__"); // the macro's own definition
    const std::set<std::string> classes = Declared(macro, true);
    ASSERT_FALSE(functions.empty());
    const std::regex member("^" + ns + "::([A-Za-z_][A-Za-z0-9_]*)");
    std::set<std::string> exported; // C names, and the declared names C++ symbols belong to
    int cxx = 0;
    for (const Symbol& s : DynamicSymbols(Lib(lib))) {
        if (!s.cxx()) {
            EXPECT_TRUE(functions.count(s.name)) << "exported but not declared: " << s.name;
            exported.insert(s.name);
            continue;
        }
        ++cxx;
        std::smatch m;
        const std::string owner = Owner(s.name);
        const bool declared = !ns.empty() && std::regex_search(owner, m, member) &&
                              (classes.count(m[1].str()) || functions.count(m[1].str()));
        EXPECT_TRUE(declared) << "exported but not declared public: " << s.name;
        if (declared)
            exported.insert(m[1].str());
    }
    for (const std::string& f : functions)
        EXPECT_TRUE(exported.count(f)) << "declared but not exported: " << f;
    for (const std::string& c : classes)
        EXPECT_TRUE(exported.count(c)) << "declared but not exported: class " << c;
    EXPECT_EQ(cxx > 0, !classes.empty() || !ns.empty());
}

TEST(Exports, PublicLibrariesExportTheirHeadersAndNothingElse) {
    ExpectPublicInterface("libscankit.so.0", "SCANKIT_API", "imgtk");
    ExpectPublicInterface("libscantext.so.0", "SCANTEXT_API", "");
    ExpectPublicInterface("libscandev.so.0", "SCANDEV_API", "");
}

TEST(Exports, TheSaneBackendExportsTheSaneEntryPointsOnly) {
    const char* const entries[] = {"init",           "exit",           "get_devices",
                                   "open",           "close",          "get_option_descriptor",
                                   "control_option", "get_parameters", "start",
                                   "read",           "cancel",         "set_io_mode",
                                   "get_select_fd",  "strstatus"};
    std::set<std::string> expected;
    for (const char* e : entries) {
        expected.insert(std::string("sane_") + e);
        expected.insert(std::string("sane_scankit_") + e);
    }
    std::set<std::string> exported;
    for (const Symbol& s : DynamicSymbols(Lib("libsane-scankit.so.1")))
        exported.insert(s.name);
    EXPECT_EQ(exported, expected);
}

// The private libraries hold the state the project's own libraries share
// in a process, so their interface to them is exported: that namespace
// only, never a C name or a standard library template's instance.
TEST(Exports, PrivateLibrariesExportOnlyTheirOwnNamespace) {
    for (const auto& [lib, ns] :
         {std::pair<const char*, std::string>{"libscanplatform.so.0", "platform::"},
          {"libscansim.so.0", "sim::"}}) {
        SCOPED_TRACE(lib);
        for (const Symbol& s : DynamicSymbols(Lib(lib)))
            EXPECT_EQ(Owner(s.name).rfind(ns, 0), 0u) << s.name;
    }
}

} // namespace
